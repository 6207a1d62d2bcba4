/*
 * Answers HTTP requests on a loopback socket from one background thread, which takes connections
 * one after another. The test's thread sets the answers and reads the recorded requests while that
 * thread serves, so both sides reach the answers and the record under the same mutex. A request is
 * recorded before its reply goes out, so a client that has its reply can count on finding the
 * request in the record. formValue then picks single fields out of a recorded body.
 */
#include "tests/support/TokenServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace vexa::test {

TokenServer::TokenServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw std::runtime_error("token server: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listener_);
        throw std::runtime_error("token server: bind failed");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, once the listener is open and the port known, since serve() uses the socket at
    // once.
    thread_ = std::thread([this] { serve(); });
}

TokenServer::~TokenServer() {
    // The thread must be joined before the listener is closed, or serve() could poll a closed
    // descriptor. An idle thread notices the flag within about 100 ms; one busy reading a request
    // may take up to its 5 second deadline.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
}

std::string TokenServer::url(const std::string& aPath) const {
    return "http://127.0.0.1:" + std::to_string(port_) + aPath;
}

void TokenServer::respond(int aStatus, const std::string& aJsonBody) {
    std::lock_guard<std::mutex> lock(lock_);
    status_ = aStatus;
    body_ = aJsonBody;
}

void TokenServer::respond(const std::string& aPath, int aStatus, const std::string& aJsonBody) {
    std::lock_guard<std::mutex> lock(lock_);
    // A second call for the same path replaces the first answer.
    byPath_[aPath] = {aStatus, aJsonBody};
}

std::vector<TokenServer::Request> TokenServer::requests() const {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
}

void TokenServer::serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The timeout brings the loop back to check stop_ even when nobody connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        handle(client);
        ::close(client);
    }
}

void TokenServer::handle(int aClient) {
    std::string data;
    char buffer[4096];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    // Bounds the reading, so that a client which stalls cannot hold the thread, and with it the
    // destructor, forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{aClient, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(aClient, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
        // The headers may arrive in several pieces, so the end mark is searched for in all data so
        // far, and the length is parsed just once, when the mark first appears.
        if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
            std::string lower = data.substr(0, headerEnd);
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const auto at = lower.find("content-length:");
            if (at != std::string::npos) contentLength = std::stoul(lower.substr(at + 15));
        }
        // Complete when headers, the 4 bytes of the blank line and the body are in: with headers
        // of 100 bytes and a length of 20, at 124 bytes. Without a Content-Length the body counts
        // as empty.
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
    }
    // Without complete headers the connection is closed unanswered and nothing is recorded.
    if (headerEnd == std::string::npos) return;
    Request request;
    const std::string head = data.substr(0, headerEnd);
    const auto firstSpace = head.find(' ');
    const auto secondSpace = head.find(' ', firstSpace + 1);
    request.method = head.substr(0, firstSpace);
    // For "POST /token HTTP/1.1" the spaces are at 4 and 11, which gives the 6 characters
    // "/token". A query string stays part of the path and so counts when an answer is looked up.
    request.path = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const auto at = lower.find("content-type:"); at != std::string::npos) {
        // Lowercasing keeps positions, so the value can be cut from head in its original case. If
        // this is the last header, no line end follows and the cut runs to the end of head.
        const auto end = head.find("\r\n", at);
        request.contentType = head.substr(at + 13, end - at - 13);
        request.contentType.erase(0, request.contentType.find_first_not_of(' '));
    }
    request.body = data.substr(headerEnd + 4, contentLength);
    int status = 0;
    std::string body;
    {
        // Recording and choosing the answer happen under one lock, so a respond() call takes
        // effect wholly before or after this request. The reply is sent after the lock is
        // released, so a slow client does not block the test's thread.
        std::lock_guard<std::mutex> lock(lock_);
        requests_.push_back(request);
        status = status_;
        body = body_;
        if (auto it = byPath_.find(request.path); it != byPath_.end()) {
            status = it->second.first;
            body = it->second.second;
        }
    }
    const std::string reply = "HTTP/1.1 " + std::to_string(status) + (status < 400 ? " OK" : " Bad Request") +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
        // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into an error here instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(aClient, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
}

// The first pair with the name wins, and the name is compared undecoded. From "a=1&scope=x%20y+z",
// "scope" gives "x y z". A missing name and an empty value both give an empty string.
std::string formValue(const std::string& aBody, const std::string& aName) {
    std::size_t start = 0;
    while (start <= aBody.size()) {
        std::size_t end = aBody.find('&', start);
        if (end == std::string::npos) end = aBody.size();
        const std::string pair = aBody.substr(start, end - start);
        const auto eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == aName) {
            std::string out;
            for (std::size_t i = eq + 1; i < pair.size(); ++i) {
                // Decodes only when two characters follow the '%'; in "50%" it is kept as it
                // stands.
                if (pair[i] == '%' && i + 2 < pair.size() + 0 && i + 2 <= pair.size() - 1) {
                    out.push_back(static_cast<char>(std::stoi(pair.substr(i + 1, 2), nullptr, 16)));
                    i += 2;
                } else {
                    out.push_back(pair[i] == '+' ? ' ' : pair[i]);
                }
            }
            return out;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace vexa::test
