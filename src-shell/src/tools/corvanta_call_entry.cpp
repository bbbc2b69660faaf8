// corvanta-call's entry: the product's print system, without a web view.
#include "print_backend_factory.hpp"
#include "tools/corvanta_call.hpp"

int main(int argc, char** argv) {
    return corvanta::corvanta_call_entry(argc, argv, [] { return corvanta::make_print_backend(); });
}
