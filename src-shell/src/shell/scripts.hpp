// Scripts the shell adds to pages, shared by the backends.
#pragma once

#include <string_view>

namespace corvanta::shell {

// The opener's link interception, for the main frame of every page. Needs window.corvanta.
std::string_view link_interception_script();

// window.corvanta for the page's own script world, with "%TRANSPORT%" to be replaced by a script
// expression. It hands each call, as the bridge's wire text,
// to `transport(text)` (a function the backend defines in the same script before this one, which
// returns a promise of the answer envelope's text) and settles the call's promise from it.
std::string_view page_bridge_script();

}  // namespace corvanta::shell
