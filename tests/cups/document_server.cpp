/*
 * Serves canned HTTP answers on an IPv4 loopback address for download tests. The constructor binds
 * a port the kernel picks, then starts an acceptor thread that polls the listener. Each accepted
 * connection gets its own thread, which reads one request and answers according to its path. The
 * reply is a document, an HTML page, an endless or slow body, a redirect or a 404. The destructor
 * sets stopping_, which every loop checks, then joins all threads before closing the listener.
 */
#include "document_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace corvanta::testing {
namespace {

// send may write only part of the buffer, so this loops until all is sent. MSG_NOSIGNAL turns a
// peer that hung up into an error instead of SIGPIPE.
bool send_all(int connection, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t put = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) return false;
        sent += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

DocumentServer::DocumentServer(std::string document, std::string host)
    : document_(std::move(document)), address_(std::move(host)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    if (::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1 || !address_.starts_with("127.")) {
        throw std::runtime_error("document server: not a loopback address: " + address_);
    }
    // sin_port stays zero, so bind takes a free port, and getsockname reads it back for port_.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("document server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Joining the acceptor first stops connections_ from growing while it is walked.
DocumentServer::~DocumentServer() {
    stopping_ = true;
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
}

void DocumentServer::accept_loop() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        // The 20 ms timeout lets the loop see stopping_ even when nobody connects.
        if (::poll(&ready, 1, 20) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::lock_guard lock(mutex_);
        // A stalling or endless answer blocks only its own thread.
        connections_.emplace_back([this, connection] {
            answer(connection);
            ::close(connection);
        });
    }
}

void DocumentServer::answer(int connection) {
    std::string request;
    char buffer[4096];
    // Only the headers are read; a peer that closes first gets no answer.
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    // "GET /doc.pdf HTTP/1.1" yields "/doc.pdf".
    const auto path_begin = request.find(' ') + 1;
    const std::string path = request.substr(path_begin, request.find(' ', path_begin) - path_begin);
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nConnection: close\r\n";
    if (path == "/doc.pdf") {
        send_all(connection, ok + "Content-Length: " + std::to_string(document_.size()) + "\r\n\r\n" + document_);
    } else if (path == "/login.pdf") {
        // A shop's login page, answered with "200 OK" where the document was expected.
        const std::string page = "<!DOCTYPE html><p>Please log in</p>";
        send_all(connection, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                             "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page);
    } else if (path == "/endless.pdf") {
        // There is no Content-Length, and 64 KiB blocks follow until sending fails or the server
        // stops.
        if (!send_all(connection, ok + "\r\n")) return;
        const std::string block(64 * 1024, 'x');
        while (!stopping_ && send_all(connection, block)) {
        }
    } else if (path == "/trickle.pdf") {
        // It promises 1000 bytes but sends one every 100 ms.
        if (!send_all(connection, ok + "Content-Length: 1000\r\n\r\n")) return;
        while (!stopping_ && send_all(connection, "x")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else if (path == "/stall.pdf") {
        if (!send_all(connection, ok + "Content-Length: 1000\r\n\r\n")) return;
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (path.starts_with("/redirect?")) {
        // substr(10) drops "/redirect?"; the rest becomes the Location as given.
        send_all(connection, "HTTP/1.1 302 Found\r\nLocation: " + path.substr(10) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
        send_all(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 8\r\nConnection: close\r\n\r\nnot here");
    }
}

}  // namespace corvanta::testing
