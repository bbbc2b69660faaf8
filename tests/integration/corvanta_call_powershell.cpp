// corvanta-call on the PowerShell print system, whatever the platform's own is: the tests drive it
// with the PowerShell stand-in and its fixture module.
#include "powershell_print_backend.hpp"
#include "tools/corvanta_call.hpp"

int main(int argc, char** argv) {
    return corvanta::corvanta_call_entry(argc, argv, [] { return std::make_shared<corvanta::PowerShellPrintBackend>(); });
}
