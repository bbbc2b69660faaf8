// A small HTTP server on 127.0.0.1 for the download tests, one thread per connection:
// "/doc.pdf" answers with the document, "/login.pdf" with a web page (text/html), "/endless.pdf" sends bytes until the client hangs up,
// "/trickle.pdf" announces 1000 bytes and sends one every 100 ms, "/stall.pdf" announces 1000 bytes
// and sends none, "/redirect?{address}" answers 302 to {address}, everything else is 404. It
// listens on 127.0.0.1 unless given another loopback address.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvanta::testing {

class DocumentServer {
public:
    explicit DocumentServer(std::string document, std::string address = "127.0.0.1");
    ~DocumentServer();
    DocumentServer(const DocumentServer&) = delete;
    DocumentServer& operator=(const DocumentServer&) = delete;

    std::string url(const std::string& path) const { return "http://" + address_ + ":" + std::to_string(port_) + path; }

private:
    void accept_loop();
    void answer(int connection);

    std::string document_;
    std::string address_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace corvanta::testing
