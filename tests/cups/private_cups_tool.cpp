// A private cupsd for tests that are not written in C++ (the window and end-to-end tests): starts
// the scheduler with the queues named on the command line, prints where it listens and where each
// queue's backend records, and stops it when standard input closes.
//   corvanta-private-cups NAME=recorder|failing[@PPD] ...
// A queue with @PPD is described by that PPD file (tests/cups/fixtures has filterless ones).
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
            const std::string name = queue.substr(0, equals);
            std::string backend = queue.substr(equals + 1);
            std::vector<std::string> options;
            if (const auto at = backend.find('@'); at != std::string::npos) {
                options = {"-P", backend.substr(at + 1)};
                backend.resize(at);
            }
            if (backend == "failing") options.insert(options.end(), {"-o", "printer-error-policy=abort-job"});
            cups.add_queue(name, backend, options);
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
