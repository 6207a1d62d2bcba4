#include "mailservice/mailin/ImapConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "mailservice/mailin/MailInException.h"
#include "mailservice/mailin/TextUtil.h"

namespace vexa::MailIn {

namespace {

// A response line longer than this is no answer of a sane server (a SEARCH of a million
// UIDs stays far below it).
constexpr std::size_t kMaxLine = 64u << 20;
constexpr std::size_t kChunk = 256u << 10;

// The size of a literal announced at the end of a line ("{123}" or "{123+}"); false when the
// line ends with none.
bool literalAtEnd(std::string_view line, std::uint64_t& size) {
    if (line.empty() || line.back() != '}') return false;
    const auto open = line.rfind('{');
    if (open == std::string_view::npos) return false;
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 12) return false;
    size = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

}  // namespace

ImapConnection::ImapConnection(CURL* curl, ProtocolLog& log, Hooks hooks, int timeoutSeconds)
    : curl_(curl), log_(log), hooks_(std::move(hooks)), timeout_(timeoutSeconds > 0 ? timeoutSeconds : 60) {
    if (curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &socket_) != CURLE_OK || socket_ == CURL_SOCKET_BAD)
        throw EMailInException("IMAP4 error: the connection to the server is not open");
}

void ImapConnection::shutdown() {
    usable_ = false;
    if (socket_ != CURL_SOCKET_BAD) ::shutdown(socket_, SHUT_RDWR);
}

void ImapConnection::wait(short events) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        pollfd p{socket_, events, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready > 0) return;
        if (ready < 0 && errno != EINTR) throw EMailInException(std::string("IMAP4 error: ") + std::strerror(errno));
        if (hooks_.idle) hooks_.idle();
        if (std::chrono::steady_clock::now() - start >= timeout_)
            throw EMailInException("IMAP4 error: the server did not answer within " +
                                   std::to_string(timeout_.count()) + " seconds");
    }
}

void ImapConnection::sendLine(const std::string& line) {
    const std::string data = line + "\r\n";
    std::size_t sent = 0;
    while (sent < data.size()) {
        std::size_t n = 0;
        const CURLcode rc = curl_easy_send(curl_, data.data() + sent, data.size() - sent, &n);
        if (rc == CURLE_AGAIN) {
            wait(POLLOUT);
            continue;
        }
        if (rc != CURLE_OK) throw EMailInException(std::string("IMAP4 error: ") + curl_easy_strerror(rc));
        sent += n;
    }
}

void ImapConnection::fill() {
    if (pos_ > 0 && pos_ >= buffer_.size() / 2) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    for (;;) {
        std::size_t n = 0;
        const CURLcode rc = curl_easy_recv(curl_, buffer_.data() + old, kChunk, &n);
        if (rc == CURLE_AGAIN) {
            wait(POLLIN);
            continue;
        }
        buffer_.resize(old + n);
        if (rc != CURLE_OK) throw EMailInException(std::string("IMAP4 error: ") + curl_easy_strerror(rc));
        if (n == 0) throw EMailInException("IMAP4 error: the server closed the connection");
        return;
    }
}

std::string ImapConnection::readLine() {
    std::size_t searchFrom = pos_;
    for (;;) {
        const void* nl = std::memchr(buffer_.data() + searchFrom, '\n', buffer_.size() - searchFrom);
        if (nl) {
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data());
            std::size_t stop = end;
            if (stop > pos_ && buffer_[stop - 1] == '\r') --stop;
            std::string line = buffer_.substr(pos_, stop - pos_);
            pos_ = end + 1;
            return line;
        }
        if (buffer_.size() - pos_ > kMaxLine) throw EMailInException("IMAP4 error: a response line is too long");
        const std::size_t scanned = buffer_.size() - pos_;
        fill();
        searchFrom = pos_ + scanned;
    }
}

void ImapConnection::readLiteral(std::size_t size, std::string& out) {
    out.clear();
    // The announced size is the server's word: memory grows with what actually arrives.
    out.reserve(std::min(size, kChunk * 64));
    while (out.size() < size) {
        if (pos_ == buffer_.size()) fill();
        const std::size_t take = std::min(size - out.size(), buffer_.size() - pos_);
        out.append(buffer_, pos_, take);
        pos_ += take;
        if (hooks_.data) hooks_.data();
    }
}

void ImapConnection::readResponse(ImapResponse& response) {
    response.text = readLine();
    response.literals.clear();
    std::uint64_t size = 0;
    while (literalAtEnd(response.text, size)) {
        if (size > (std::uint64_t{1} << 31)) throw EMailInException("IMAP4 error: a literal is too large");
        response.literals.emplace_back();
        readLiteral(static_cast<std::size_t>(size), response.literals.back());
        const std::string more = readLine();
        if (response.text.size() + more.size() > kMaxLine)
            throw EMailInException("IMAP4 error: a response line is too long");
        response.text += more;
    }
    log_.serverLine(response.text);
    if (hooks_.received) hooks_.received();
}

bool ImapConnection::isTagged(const ImapResponse& response, const std::string& tag) {
    return response.text.size() > tag.size() && response.text.compare(0, tag.size(), tag) == 0 &&
           response.text[tag.size()] == ' ';
}

void ImapConnection::Run(const std::string& command, const std::function<void(ImapResponse&)>& onUntagged) {
    if (!usable_) throw EMailInException("IMAP4 error: the connection is no longer usable");
    bool inConsumer = false;
    bool refused = false;
    try {
        ImapResponse response;
        // The rest of a command whose reader gave up early is read past first.
        while (!unfinished_.empty()) {
            readResponse(response);
            if (isTagged(response, unfinished_)) unfinished_.clear();
        }
        const std::string tag = "v" + std::to_string(nextTag_++);
        sendLine(tag + " " + command);
        log_.clientLine(tag + " " + command);
        if (hooks_.sent) hooks_.sent();
        for (;;) {
            readResponse(response);
            if (isTagged(response, tag)) {
                const std::string_view status = Trim(std::string_view(response.text).substr(tag.size() + 1));
                if (StartsWithNoCase(status, "OK")) return;
                refused = true;
                throw EMailInException("IMAP4 error: " + std::string(status));
            }
            if (response.text.starts_with("* ") && onUntagged) {
                inConsumer = true;
                unfinished_ = tag;
                onUntagged(response);
                unfinished_.clear();
                inConsumer = false;
            }
        }
    } catch (...) {
        // A refusal, or a consumer's failure, leaves the stream between two responses (the
        // next command reads past the rest); anything else leaves it in an unknown state.
        if (!inConsumer && !refused) usable_ = false;
        throw;
    }
}

}  // namespace vexa::MailIn
