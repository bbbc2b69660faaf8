// The words a page is told for each printer state.
#include "print_backend.hpp"

namespace corvanta {

std::string_view status_word(PrinterStatus status) {
    switch (status) {
        case PrinterStatus::Ready: return "Ready";
        case PrinterStatus::Printing: return "Printing";
        case PrinterStatus::WarmingUp: return "Warming Up";
        case PrinterStatus::Offline: return "Offline";
    }
    return "Ready";
}

}  // namespace corvanta
