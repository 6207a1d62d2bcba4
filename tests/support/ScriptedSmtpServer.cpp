#include "tests/support/ScriptedSmtpServer.h"

#include <strings.h>

#include <stdexcept>

namespace vexa::test {

namespace {

bool is(const std::string& line, const char* verb) {
    const std::size_t n = std::char_traits<char>::length(verb);
    return line.size() >= n && ::strncasecmp(line.c_str(), verb, n) == 0 && (line.size() == n || line[n] == ' ');
}

}  // namespace

ScriptedSmtpServer::ScriptedSmtpServer(Options options)
    : options_(std::move(options)), server_([this](ScriptedPeer& peer) { serve(peer); }) {}

std::vector<std::vector<std::string>> ScriptedSmtpServer::sessions() const {
    std::lock_guard lock(lock_);
    return sessions_;
}

std::vector<std::string> ScriptedSmtpServer::dataPhases() const {
    std::lock_guard lock(lock_);
    return data_;
}

std::string ScriptedSmtpServer::said(const std::string& line) {
    std::lock_guard lock(lock_);
    sessions_.back().push_back(line);
    return line;
}

// Sends the test's reply (or the fallback) and returns it; a 421 also ends the connection.
std::string ScriptedSmtpServer::answer(ScriptedPeer& peer, const std::string& command, const std::string& fallback) {
    std::string reply = options_.answer ? options_.answer(command) : std::string();
    if (reply.empty()) reply = fallback;
    peer.write(reply + "\r\n");
    if (reply.starts_with("421")) throw std::runtime_error("closed by the script");
    return reply;
}

void ScriptedSmtpServer::serve(ScriptedPeer& peer) {
    {
        std::lock_guard lock(lock_);
        sessions_.emplace_back();
    }
    try {
        peer.write("220 scripted ESMTP\r\n");
        int messages = 0;
        for (;;) {
            const std::string line = said(peer.readLine());
            if (is(line, "EHLO")) {
                std::string reply = options_.extensions.empty() ? "250 scripted\r\n" : "250-scripted\r\n";
                for (std::size_t i = 0; i < options_.extensions.size(); ++i)
                    reply += (i + 1 < options_.extensions.size() ? "250-" : "250 ") + options_.extensions[i] + "\r\n";
                peer.write(reply);
            } else if (is(line, "QUIT")) {
                peer.write("221 bye\r\n");
                return;
            } else if (is(line, "DATA")) {
                if (!answer(peer, line, "354 go ahead").starts_with("354")) continue;
                std::string data;
                for (std::string l; (l = peer.readLine()) != ".";) data += l + "\r\n";
                {
                    std::lock_guard lock(lock_);
                    data_.push_back(data);
                }
                answer(peer, ".", "250 2.0.0 queued");
                if (options_.messagesPerConnection > 0 && ++messages >= options_.messagesPerConnection) return;
            } else {
                answer(peer, line, "250 2.0.0 ok");
            }
        }
    } catch (const std::runtime_error&) {
        // The client went away, or the script ended the connection.
    }
}

}  // namespace vexa::test
