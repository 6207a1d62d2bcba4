#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vexa::test {

// A small HTTP server on 127.0.0.1 (a free port the system picks) standing in for an
// OAuth 2.0 token endpoint: every request is answered with the configured status and
// JSON body and recorded (path and body). One request per connection; stopped on
// destruction.
class TokenServer {
  public:
    struct Request {
        std::string method;
        std::string path;
        std::string contentType;
        std::string body;
    };

    TokenServer();
    ~TokenServer();
    TokenServer(const TokenServer&) = delete;
    TokenServer& operator=(const TokenServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& aPath) const;
    // The answer to the following requests (to every path without an answer of its own).
    void respond(int aStatus, const std::string& aJsonBody);
    // The answer to the following requests for exactly that path.
    void respond(const std::string& aPath, int aStatus, const std::string& aJsonBody);
    std::vector<Request> requests() const;

  private:
    void serve();
    void handle(int aClient);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    int status_ = 200;
    std::string body_ = R"({"access_token":"token-1","token_type":"Bearer","expires_in":3599})";
    std::vector<Request> requests_;
    std::map<std::string, std::pair<int, std::string>> byPath_;
    std::thread thread_;
};

// The form value of a name in an application/x-www-form-urlencoded body, decoded.
std::string formValue(const std::string& aBody, const std::string& aName);

}  // namespace vexa::test
