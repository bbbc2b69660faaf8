// The process entry: a GUI program on Windows (no console), a plain program elsewhere. Arguments
// are not read.
#include "lib/run.hpp"

#ifdef _WIN32
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    corvanta::run(corvanta::product_startup());
    return corvanta::kStartupFailureStatus;
}
#else
int main() {
    corvanta::run(corvanta::product_startup());
    return corvanta::kStartupFailureStatus;
}
#endif
