// The loopback web server of tests/support under the name these CUPS tests use.
#pragma once

#include "loopback_server.hpp"

namespace corvanta::testing {
using DocumentServer = LoopbackServer;
}  // namespace corvanta::testing
