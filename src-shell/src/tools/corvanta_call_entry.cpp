// corvanta-call's entry: the product's print system.
#include "lib/print_backend_factory.hpp"
#include "tools/corvanta_call.hpp"

int main(int argc, char** argv) { return corvanta::corvanta_call_main(argc, argv, corvanta::make_print_backend); }
