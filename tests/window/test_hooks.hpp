// Test-only switches of the corvanta-testapp program (never compiled into the product): reach each
// start-up failure, point the window at a loopback dashboard, add test commands.
//   CORVANTA_TEST_FAIL=thread|context|window   make that start-up step fail
//   CORVANTA_TEST_DASHBOARD_ORIGIN=http://127.0.0.1:PORT
#pragma once

#include <cstddef>
#include <vector>

#include "lib/command_table.hpp"
#include "shell/shell.hpp"

namespace corvanta::test_hooks {

Result<shell::AppContext> build_context();
std::size_t context_stack_size(std::size_t normal);
// The command table plus "test_sleep" {ms}: a task on the async run time that answers "slept"
// after sleeping, standing in for a long print.
CommandHandler command_handler(CommandTable& table);
// A plug-in whose script, on local pages, loads the test server's /local-cases.js.
std::vector<shell::Plugin> plugins();

}  // namespace corvanta::test_hooks
