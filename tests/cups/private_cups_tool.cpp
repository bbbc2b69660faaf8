// A private cupsd for tests that are not written in C++ (the window and end-to-end tests) and for
// scripts/run.sh's demo printers: starts the scheduler with the queues named on the command line,
// prints where it listens and where each queue's backend records, and stops it when standard input
// closes.
//   corvanta-private-cups NAME=BACKEND[@PPD][:FOLDER] ...
// BACKEND is recorder, failing, stopping or paperless; a queue with @PPD is described by that PPD
// file (tests/cups/fixtures has filterless ones); a recorder given a FOLDER (which must exist)
// writes there, and what it wrote stays after the scheduler stops. Prints "CUPS_SERVER={socket}",
// then "QUEUE {name} {folder}" per queue, then "READY".
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "private_cups.hpp"

namespace {

struct QueueArg {
    std::string name;
    std::string backend;
    std::string ppd;  // empty: a raw queue
    std::optional<std::filesystem::path> folder;
};

// The name ends at the first "=", the backend at the first ":" after it, and a PPD named with "@"
// ends there too.
QueueArg parse_queue(const std::string& arg) {
    const auto equals = arg.find('=');
    if (equals == std::string::npos || equals == 0) throw std::runtime_error("expected NAME=BACKEND[@PPD][:FOLDER], got " + arg);
    QueueArg queue{arg.substr(0, equals), arg.substr(equals + 1), {}, std::nullopt};
    if (const auto colon = queue.backend.find(':'); colon != std::string::npos) {
        queue.folder = queue.backend.substr(colon + 1);
        queue.backend.resize(colon);
        if (queue.folder->empty() || !std::filesystem::is_directory(*queue.folder))
            throw std::runtime_error("no such folder for queue " + queue.name + ": " + queue.folder->string());
    }
    if (const auto at = queue.backend.find('@'); at != std::string::npos) {
        queue.ppd = queue.backend.substr(at + 1);
        queue.backend.resize(at);
    }
    return queue;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<QueueArg> queues;
        for (int i = 1; i < argc; ++i) queues.push_back(parse_queue(argv[i]));
        corvanta::testing::PrivateCups cups;
        for (const auto& queue : queues) {
            std::vector<std::string> options;
            if (!queue.ppd.empty()) options = {"-P", queue.ppd};
            if (queue.backend == "failing") options.insert(options.end(), {"-o", "printer-error-policy=abort-job"});
            cups.add_queue(queue.name, queue.backend, options, queue.folder);
        }
        std::cout << "CUPS_SERVER=" << cups.socket() << "\n";
        for (const auto& queue : queues) std::cout << "QUEUE " << queue.name << " " << cups.recordings(queue.name).string() << "\n";
        std::cout << "READY" << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "corvanta-private-cups: %s\n", error.what());
        return 1;
    }
}
