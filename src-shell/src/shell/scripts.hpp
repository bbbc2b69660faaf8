// Scripts the shell adds to pages, shared by the backends.
#pragma once

#include <string>
#include <string_view>

namespace corvanta::shell {

// The opener's link interception, for the main frame of every page. Needs window.corvanta.
std::string_view link_interception_script();

// window.corvanta for the page's own script world. It hands each call, as the bridge's wire text,
// to `transport(text)` and settles the call's promise from what that returns. `transport` is a
// script expression, given by the backend, whose value is a function from the call's text to a
// promise of the answer envelope's text.
std::string page_bridge_script(std::string_view transport);

}  // namespace corvanta::shell
