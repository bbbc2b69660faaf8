/*
 * Runs the HTTP test server. The constructor accepts only an IPv4 127.x.y.z address, binds a port
 * the system chooses and starts one acceptor thread; each accepted connection gets its own thread,
 * which runs answer and then closes the socket. answer reads up to the end of the request headers
 * and picks a canned reply by request path. Every wait polls in kPollMs steps and rechecks
 * stopping_, so once the destructor sets it, every thread ends without the client's help.
 * connections_ grows under mutex_ in the acceptor and is read by the destructor only after the
 * acceptor has been joined.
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
namespace {

// How often a waiting connection looks at stopping_.
constexpr int kPollMs = 20;

// Content-Length always comes from body.size(); each header in `extra` must end in CRLF, as in
// "Location: /doc.pdf\r\n".
std::string response(const char* status, const char* type, const std::string& body, const std::string& extra = "") {
    return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type + "\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

LoopbackServer::LoopbackServer(std::string document, std::string address_text)
    : document_(std::move(document)), address_(std::move(address_text)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    // inet_pton rejects anything that is not a dotted IPv4 address, and the "127." prefix keeps
    // the address in the loopback range; both checks must pass.
    if (::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1 || !address_.starts_with("127.")) {
        throw std::runtime_error("loopback server: not a loopback address: " + address_);
    }
    // sin_port is still 0 from the zeroed struct, so bind takes a free port, and getsockname
    // writes the chosen one back into `address`.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Closes only a socket that was actually created, so a failed socket() does not close
        // descriptor -1.
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("loopback server: cannot listen on " + address_);
    }
    port_ = ntohs(address.sin_port);
    // The acceptor starts last, once the socket listens and port_ is set, so url() is correct as
    // soon as the constructor returns.
    acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first so that no new connection thread is appended while connections_ is
// walked; the listener is closed only after every thread is done.
LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
}

void LoopbackServer::accept_loop() {
    while (!stopping_) {
        pollfd ready{listener_, POLLIN, 0};
        // A timeout or a poll error just loops, so stopping_ is seen within about kPollMs.
        if (::poll(&ready, 1, kPollMs) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        std::lock_guard lock(mutex_);
        connections_.emplace_back([this, connection] {
            answer(connection);
            ::close(connection);
        });
    }
}

// Each send uses MSG_DONTWAIT, so no call blocks past the poll, and MSG_NOSIGNAL, so a vanished
// client gives an error instead of SIGPIPE.
bool LoopbackServer::send_all(int connection, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        if (stopping_) return false;
        pollfd writable{connection, POLLOUT, 0};
        if (::poll(&writable, 1, kPollMs) <= 0) continue;
        const ssize_t put = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        // These errors are transient; the loop polls again rather than giving up.
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        // Zero bytes written or any other error means the client is gone.
        if (put <= 0) return false;
        sent += static_cast<std::size_t>(put);
    }
    return true;
}

void LoopbackServer::answer(int connection) {
    std::string request;
    char buffer[4096];
    // Reading stops at the blank line that ends the headers; any request body is never read.
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (stopping_) return;
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, kPollMs) <= 0) continue;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        // 0 means the client closed the connection, below 0 a read error; either way nothing is
        // answered.
        if (got <= 0) return;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    // From "GET /doc.pdf HTTP/1.1" this takes the text between the first two spaces, "/doc.pdf";
    // with no space at all, npos + 1 wraps to 0.
    const auto path_begin = request.find(' ') + 1;
    const std::string path = request.substr(path_begin, request.find(' ', path_begin) - path_begin);
    // The prefix carries neither Content-Length nor the blank line; each branch below adds its own
    // ending.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n";
    if (path == "/doc.pdf") {
        send_all(connection, response("200 OK", "application/pdf", document_));
    } else if (path == "/login.pdf") {
        send_all(connection, response("200 OK", "text/html; charset=utf-8", "<!DOCTYPE html><p>Please log in</p>"));
    } else if (path == "/endless.pdf") {
        // With no Content-Length, the body ends only when the connection does; the loop stops when
        // the client stops reading or the server stops.
        if (!send_all(connection, ok + "Connection: close\r\n\r\n")) return;
        const std::string block(64 * 1024, '%');
        while (send_all(connection, block)) {
        }
    } else if (path == "/trickle.pdf") {
        // One byte every 100 ms means the 100000 announced bytes are never all sent while a test
        // runs.
        if (!send_all(connection, ok + "Content-Length: 100000\r\n\r\n")) return;
        while (send_all(connection, "%")) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else if (path == "/stall.pdf") {
        // The headers promise 1000 bytes; none follow until the server stops.
        if (!send_all(connection, ok + "Content-Length: 1000\r\n\r\n")) return;
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    } else if (path == "/hang.pdf") {
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    } else if (path == "/redirect.pdf") {
        send_all(connection, response("302 Found", "text/plain", "moved", "Location: /doc.pdf\r\n"));
    } else if (path.starts_with("/redirect?")) {
        // substr(10) drops "/redirect?", so "/redirect?/doc.pdf" is sent on to "/doc.pdf".
        send_all(connection, response("302 Found", "text/plain", "", "Location: " + path.substr(10) + "\r\n"));
    } else {
        send_all(connection, response("404 Not Found", "text/plain", "not here"));
    }
}

}  // namespace corvanta::testing
