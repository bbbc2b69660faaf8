/*
 * Serves the test HTTP routes on a free loopback port. The constructor opens the listener and
 * starts one thread, which accepts connections, reads each request head and answers by path. Most
 * answers are written and closed on that thread. "/hang.pdf" sockets are kept open without an
 * answer, and each trickling or endless body gets a thread of its own. The destructor sets
 * stopping_, which every loop checks at least every 50 ms, then joins all threads and closes the
 * held sockets.
 */
#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace corvanta::testing {

LoopbackServer::LoopbackServer(std::string document) : document_(std::move(document)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port asks the kernel for any free port; getsockname below writes the chosen one
    // back into address.
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("loopback server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts only after port_ is set, so url() is usable as soon as construction
    // returns.
    thread_ = std::thread([this] { serve(); });
}

LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    thread_.join();
    // streams_ and held_ are read only after thread_ has ended, because serve() may add to them
    // until then.
    for (auto& stream : streams_) stream.join();
    for (int held : held_) ::close(held);
    ::close(listener_);
}

void LoopbackServer::serve() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        // The 50 ms timeout lets the loop notice stopping_ even when no client connects.
        if (::poll(&ready, 1, 50) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::string request;
        char buffer[4096];
        // Only the head is read, up to the blank line; a peer that closes early leaves a partial
        // request.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // The path is the request line's second word, e.g. "GET /doc.pdf HTTP/1.1" gives
        // "/doc.pdf".
        const auto path_begin = request.find(' ') + 1;
        const std::string path = request.substr(path_begin, request.find(' ', path_begin) - path_begin);
        if (path == "/hang.pdf") {
            held_.push_back(connection);
            continue;
        }
        if (path == "/trickle.pdf" || path == "/endless.pdf") {
            const bool trickle = path == "/trickle.pdf";
            streams_.emplace_back([this, connection, trickle] {
                // The trickle answer promises 100000 bytes and sends one byte every 100 ms; the
                // endless one has no length and sends 64 KiB chunks.
                const std::string head = trickle ? "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 100000\r\n\r\n"
                                                 : "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nConnection: close\r\n\r\n";
                bool open = ::send(connection, head.data(), head.size(), MSG_NOSIGNAL) > 0;
                const std::string chunk(trickle ? 1 : 65536, '%');
                while (open && !stopping_) {
                    pollfd writable{connection, POLLOUT, 0};
                    if (::poll(&writable, 1, 50) <= 0) continue;
                    // EAGAIN counts as still open, so a full send buffer waits for the next poll;
                    // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE.
                    open = ::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0 || errno == EAGAIN;
                    if (trickle) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                ::close(connection);
            });
            continue;
        }
        const bool found = path == "/doc.pdf", moved = path == "/redirect.pdf";
        const bool login = path == "/login.pdf";  // a login page answered with "200 OK"
        const std::string body = found ? document_ : login ? "<!DOCTYPE html><p>Please log in</p>" : moved ? "moved" : "not here";
        std::string response = std::string(found   ? "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n"
                                           : login ? "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                           : moved ? "HTTP/1.1 302 Found\r\nLocation: /doc.pdf\r\nContent-Type: text/plain\r\n"
                                                   : "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n") +
                               "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        // send may write only part, so this loops until all is sent or the peer fails.
        for (std::size_t sent = 0; sent < response.size();) {
            const ssize_t put = ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (put <= 0) break;
            sent += static_cast<std::size_t>(put);
        }
        ::close(connection);
    }
}

}  // namespace corvanta::testing
