// A small HTTP server on a loopback address for the download tests (POSIX sockets, one thread per
// connection):
//   "/doc.pdf"          the document
//   "/login.pdf"        a web page (text/html) answered with "200 OK", as a shop's login page
//   "/endless.pdf"      a body that never ends, sent as fast as it is read
//   "/trickle.pdf"      announces 100000 bytes, then sends one every 100 ms
//   "/stall.pdf"        announces 1000 bytes and sends none
//   "/hang.pdf"         accepted and never answered
//   "/redirect.pdf"     302 to "/doc.pdf"
//   "/redirect?{addr}"  302 to {addr}
// and 404 for everything else. Nothing it does waits on the client: the destructor ends every
// connection, also one whose client stopped reading.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvanta::testing {

class LoopbackServer {
public:
    // `address` must be an IPv4 loopback address (127.x.y.z); throws otherwise, or when it cannot
    // listen.
    explicit LoopbackServer(std::string document, std::string address = "127.0.0.1");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string url(const std::string& path) const { return "http://" + address_ + ":" + std::to_string(port_) + path; }

private:
    void accept_loop();
    void answer(int connection);
    // Sends all of `bytes` unless the client is gone or the server stops.
    bool send_all(int connection, const std::string& bytes);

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
