// corvanta-testapp: the agent started with the test switches of test_hooks.hpp.
#include "test_hooks.hpp"

int main() {
    corvanta::run(corvanta::test_hooks::startup());
    return corvanta::kStartupFailureStatus;
}
