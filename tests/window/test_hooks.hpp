// The start-up of the corvanta-testapp program (and the shell benchmark's agent): the product's,
// with a few environment switches so that the tests can reach each start-up failure, point the
// window at a loopback dashboard and use a test command.
//   CORVANTA_TEST_FAIL=thread|context|window   make that start-up step fail
//   CORVANTA_TEST_DASHBOARD_ORIGIN=http://127.0.0.1:PORT
//   CORVANTA_TEST_INSTANCE=NAME    the single-instance name, so that concurrent tests stay apart
#pragma once

#include "lib/run.hpp"

namespace corvanta::test_hooks {

// The context builder and stack size that honour the switches; the command table plus
// "test_sleep" {ms}, a task on the async run time that answers "slept" after sleeping, standing
// in for a long print; and a plug-in whose script, on local pages, loads the test server's
// /local-cases.js.
Startup startup();

}  // namespace corvanta::test_hooks
