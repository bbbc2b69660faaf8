// A tiny HTTP server on 127.0.0.1 for the download tests: "/doc.pdf" answers with the document,
// "/login.pdf" with a web page (text/html),
// "/hang.pdf" is accepted and never answered, "/trickle.pdf" sends its headers and then one byte
// every 100 ms, "/endless.pdf" sends a body that never ends as fast as it is read, "/redirect.pdf"
// answers 302 to "/doc.pdf", every other path gets 404. POSIX sockets.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace corvanta::testing {

class LoopbackServer {
public:
    explicit LoopbackServer(std::string document);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    void serve();

    std::string document_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::vector<int> held_;  // connections that are never answered
    std::vector<std::thread> streams_;  // one per trickling or endless answer
    std::thread thread_;
};

}  // namespace corvanta::testing
