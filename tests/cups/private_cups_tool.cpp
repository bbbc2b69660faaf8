// A private cupsd for tests that are not written in C++ (the window and end-to-end tests): starts
// the scheduler with the queues named on the command line, prints where it listens and where each
// queue's backend records, and stops it when standard input closes.
//   corvanta-private-cups NAME=recorder|failing ...
// prints "CUPS_SERVER={socket}", then "QUEUE {name} {folder}" per queue, then "READY".
#include <cstdio>
#include <iostream>
#include <string>

#include "private_cups.hpp"

int main(int argc, char** argv) {
    try {
        corvanta::testing::PrivateCups cups;
        for (int i = 1; i < argc; ++i) {
            const std::string queue = argv[i];
            const auto equals = queue.rfind('=');
            if (equals == std::string::npos) throw std::runtime_error("expected NAME=recorder|failing, got " + queue);
            const std::string name = queue.substr(0, equals), backend = queue.substr(equals + 1);
            cups.add_queue(name, backend,
                           backend == "failing" ? std::vector<std::string>{"-o", "printer-error-policy=abort-job"}
                                                : std::vector<std::string>{});
        }
        std::cout << "CUPS_SERVER=" << cups.socket() << "\n";
        for (int i = 1; i < argc; ++i) {
            const std::string queue = argv[i];
            const std::string name = queue.substr(0, queue.rfind('='));
            std::cout << "QUEUE " << name << " " << cups.recordings(name).string() << "\n";
        }
        std::cout << "READY" << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvanta-private-cups: %s\n", error.what());
        return 1;
    }
}
