// corvanta-testapp: the agent started with the test switches of test_hooks.hpp. A GUI program on
// Windows, like the product.
#include "test_hooks.hpp"

#ifdef _WIN32
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    corvanta::run(corvanta::test_hooks::startup());
    return corvanta::kStartupFailureStatus;
}
#else
int main() {
    corvanta::run(corvanta::test_hooks::startup());
    return corvanta::kStartupFailureStatus;
}
#endif
