// The start-up of the corvanta-testapp program (and the shell benchmark's agent): the product's,
// with a few environment switches so that the tests can reach each start-up failure, point the
// window at a loopback dashboard and use a test command. The start options (--dashboard, --page)
// are the product's and apply after these switches.
//   CORVANTA_TEST_FAIL=thread|context|window   make that start-up step fail
//   CORVANTA_TEST_DASHBOARD_ORIGIN=http://127.0.0.1:PORT
//   CORVANTA_TEST_PRINT_SYSTEM=powershell|product   the print system (default: the PowerShell one,
//                                                   which the tests drive with their fixture module)
//   CORVANTA_TEST_INSTANCE=NAME    the single-instance name, so that concurrent tests stay apart
//   CORVANTA_TEST_LOG_LIMIT=BYTES  the log file's size limit per file, so a test sees it rotate
//   CORVANTA_TEST_UNREACHABLE_RETRY_SECONDS=N   how often the dashboard's error page tries again
//                                                (30 s in the product)
#pragma once

#include "lib/run.hpp"

namespace corvanta::test_hooks {

// The context builder and stack size that honour the switches; the command table plus
// "test_sleep" {ms}, a task on the async run time that answers "slept" after sleeping, standing
// in for a long print; "test_web_view_print" {filePath, printerName, copies, options?}, the print chain's
// web view route alone, answering "printed" or its error text; and a plug-in whose script, on local pages, loads the test server's
// /local-cases.js.
Startup startup();

}  // namespace corvanta::test_hooks
