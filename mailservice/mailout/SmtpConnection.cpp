#include "mailservice/mailout/SmtpConnection.h"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "mailservice/core/CurlTransportOptions.h"
#include "mailservice/mailout/Mail.h"
#include "platform/base/WaitTime.h"

namespace vexa::MailOut {

namespace {

// No sane server sends a reply line this long; more is taken as a broken stream.
constexpr std::size_t kMaxReplyLine = 1u << 20;
constexpr std::size_t kReceiveChunk = 16u << 10;

void curlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string hostForUrl(const std::string& host) {
    if (host.find(':') != std::string::npos && host.front() != '[') return "[" + host + "]";
    return host;
}

const char* authOption(std::int32_t authType) {
    switch (authType) {
        case atAuto: return "AUTH=*";
        case atLogin: return "AUTH=LOGIN";
        case atNtlm: return "AUTH=NTLM";
        case atCramMd5: return "AUTH=CRAM-MD5";
        case atPlain: return "AUTH=PLAIN";
        case atXOAuth2: return "AUTH=XOAUTH2";
        default: return nullptr;
    }
}

std::int32_t connectResultCode(CURLcode rc, long serverCode) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY: return srConnectFailed;
        case CURLE_OPERATION_TIMEDOUT: return srTimeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED: return srTlsFailed;
        case CURLE_LOGIN_DENIED: return srAuthFailed;
        default: break;
    }
    if (serverCode >= 400) return srRejected;
    return srFailed;
}

// The reply code of a reply line ("250-..." or "250 ..."), -1 when the line has none.
int replyCode(std::string_view line) {
    if (line.size() < 3) return -1;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        code = code * 10 + (line[i] - '0');
    }
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return -1;
    return code;
}

// What a wait for the server ended by a stop request says.
constexpr const char* kStopped = "The wait for the server was ended by a stop request";
// Slices of a wait for the server between two looks at the stop request.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(100);

// libcurl's progress callback of the set-up: a non-zero answer aborts it.
int stopCheck(void* stopRequested, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (*static_cast<const std::function<bool()>*>(stopRequested))() ? 1 : 0;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && ::strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

TSmtpConnection::CurlHandle::~CurlHandle() {
    if (curl) curl_easy_cleanup(curl);
}

TSmtpConnection::TSmtpConnection(const TSmtpSettings& st, TSmtpLog& log, std::function<bool()> stopRequested)
    : settings_(st), log_(&log), stopRequested_(std::move(stopRequested)) {
    const char* auth = authOption(st.authType);
    if (st.authType != atNone && !auth)
        throw ESmtpFailure(srAuthNotSupported, "Authentication type " + std::to_string(st.authType) + " is not supported");
    long useSsl = CURLUSESSL_NONE;
    switch (st.connectType) {
        case ctNormal: break;
        case ctSTARTTLS:
        case ctDirectSSL: useSsl = CURLUSESSL_ALL; break;
        case ctSSLAuto:
        case ctTryTLS: useSsl = CURLUSESSL_TRY; break;
        default:
            throw ESmtpFailure(srInvalidSettings, "Connection type " + std::to_string(st.connectType) + " is not supported");
    }
    curlGlobalInit();
    handle_.curl = curl_easy_init();
    if (!handle_.curl) throw ESmtpFailure(srFailed, "The SMTP library could not be initialised");
    CURL* c = handle_.curl;
    masker_.SetSecrets({st.password, st.proxyPassword});

    const bool implicitTls = st.connectType == ctDirectSSL || (st.connectType == ctSSLAuto && st.port == 465);
    std::int32_t port = st.port;
    if (port <= 0) port = implicitTls ? 465 : 25;
    const std::string url =
        std::string(implicitTls ? "smtps://" : "smtp://") + hostForUrl(st.host) + ":" + std::to_string(port);
    char errbuf[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &TSmtpConnection::debugCallback);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
    SetMailTransportOptions(c, st.timeoutSec);
    curl_easy_setopt(c, CURLOPT_USE_SSL, useSsl);
    if (stopRequested_) {
        // A server that accepts and never greets is waited for here.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &stopCheck);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &stopRequested_);
    }

    if (st.authType != atNone) {
        curl_easy_setopt(c, CURLOPT_USERNAME, st.user.c_str());
        if (st.authType == atXOAuth2) curl_easy_setopt(c, CURLOPT_XOAUTH2_BEARER, st.password.c_str());
        else curl_easy_setopt(c, CURLOPT_PASSWORD, st.password.c_str());
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, auth);
    }

    if (!st.proxyServer.empty() && st.proxyPort > 0) {
        const char* scheme = st.proxyProtocol == ppSocks4 ? "socks4a://" : st.proxyProtocol == ppHttp ? "http://" : "socks5h://";
        const std::string proxy = scheme + hostForUrl(st.proxyServer) + ":" + std::to_string(st.proxyPort);
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
        if (st.proxyProtocol == ppHttp) curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
        if (!st.proxyUser.empty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, st.proxyUser.c_str());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, st.proxyPassword.c_str());
        }
    }

    const CURLcode rc = curl_easy_perform(c);
    // The error buffer is a local of this call; from here on the exchanges are ours and
    // logged by us, so libcurl's own tracing ends too.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 1L);
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw ESmtpFailure(srFailed, kStopped);
    if (rc != CURLE_OK) {
        long proxyCode = 0;  // the HTTP proxy's answer to CONNECT, 0 without one
        curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &proxyCode);
        const std::int32_t code =
            proxyCode >= 300 ? static_cast<std::int32_t>(srConnectFailed) : connectResultCode(rc, lastRefusalCode_);
        std::string description = *errbuf ? errbuf : curl_easy_strerror(rc);
        if (lastRefusalCode_ >= 400) description += " (server: " + masker_.Text(lastRefusal_) + ")";
        throw ESmtpFailure(code, description);
    }
    curl_socket_t sock = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK || sock == CURL_SOCKET_BAD)
        throw ESmtpFailure(srFailed, "The connection to the server is not open");
    socket_ = sock;
    // libcurl names the TLS session in use (OpenSSL's SSL*); none means a plain connection.
    const curl_tlssessioninfo* tls = nullptr;
    tls_ = curl_easy_getinfo(c, CURLINFO_TLS_SSL_PTR, &tls) != CURLE_OK || !tls || tls->internals;
    chunk_.resize(kReceiveChunk);
    usable_ = true;
}

TSmtpConnection::~TSmtpConnection() = default;

int TSmtpConnection::debugCallback(CURL*, int type, char* data, std::size_t size, void* self) {
    static_cast<TSmtpConnection*>(self)->connectPhaseChunk(type, data, size);
    return 0;
}

// libcurl's tracing of the connect phase: greeting, EHLO, STARTTLS, AUTH.
void TSmtpConnection::connectPhaseChunk(int type, const char* data, std::size_t size) {
    std::string* pending = nullptr;
    switch (type) {
        case CURLINFO_TEXT: break;
        case CURLINFO_HEADER_IN: pending = &pendingIn_; break;
        case CURLINFO_HEADER_OUT: pending = &pendingOut_; break;
        default: return;  // TLS records are not logged
    }
    std::string buffer;
    std::string& text = pending ? *pending : buffer;
    text.append(data, size);
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        connectPhaseLine(type, std::move(line));
    }
    text.erase(0, start);
    if (!pending && !text.empty()) connectPhaseLine(type, std::move(text));
}

void TSmtpConnection::connectPhaseLine(int type, std::string line) {
    if (type == CURLINFO_HEADER_OUT) {
        // A new EHLO (again after STARTTLS) replaces what the last one announced; a HELO
        // announces nothing.
        if (startsWithNoCase(line, "EHLO ") || startsWithNoCase(line, "HELO ")) {
            extensions_.clear();
            inEhloReply_ = startsWithNoCase(line, "EHLO ");
            ehloFirstLine_ = true;
        }
        log("C: " + masker_.Client(line));
        return;
    }
    if (type == CURLINFO_HEADER_IN) {
        const int code = replyCode(line);
        // The last refusal explains a failure better than a later reply.
        if (code >= 400) {
            lastRefusal_ = line;
            lastRefusalCode_ = code;
        }
        if (inEhloReply_) {
            // The first line names the server; each further one an extension.
            if (code == 250 && line.size() > 4 && !ehloFirstLine_) {
                const std::string_view rest = std::string_view(line).substr(4);
                std::string keyword(rest.substr(0, rest.find(' ')));
                std::transform(keyword.begin(), keyword.end(), keyword.begin(),
                               [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
                extensions_.push_back(std::move(keyword));
            }
            ehloFirstLine_ = false;
            if (line.size() <= 3 || line[3] != '-') inEhloReply_ = false;
        }
        log("S: " + masker_.Server(line));
        return;
    }
    log("* " + masker_.Text(line));
}

bool TSmtpConnection::Offers(std::string_view keyword) const {
    return std::any_of(extensions_.begin(), extensions_.end(), [&](const std::string& k) {
        return k.size() == keyword.size() && ::strncasecmp(k.data(), keyword.data(), k.size()) == 0;
    });
}

void TSmtpConnection::log(const std::string& line) {
    if (log_) log_->Line(line);
}

void TSmtpConnection::broken(std::int32_t code, const std::string& description) {
    usable_ = false;
    throw ESmtpFailure(code, description);
}

void TSmtpConnection::lost(const std::string& description) {
    usable_ = false;
    throw ESmtpConnectionLost(srFailed, description);
}

void TSmtpConnection::wait(short events) {
    // What was said so far goes to the log file while the server works on its answer.
    if (log_) log_->Flush();
    const int timeoutSec = settings_.timeoutSec > 0 ? settings_.timeoutSec : 60;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) break;
        const auto slice =
            stopRequested_ ? std::min<std::chrono::steady_clock::duration>(left, kStopCheckInterval) : left;
        pollfd p{socket_, events, 0};
        const int ready = ::poll(&p, 1, platform::PollTimeout(slice));
        if (ready > 0) return;
        if (ready < 0 && errno != EINTR) broken(srFailed, std::string("Waiting for the server failed: ") + std::strerror(errno));
        if (stopRequested_ && stopRequested_()) broken(srFailed, kStopped);
    }
    broken(srTimeout, "The server did not answer within " + std::to_string(timeoutSec) + " seconds");
}

void TSmtpConnection::sendAll(std::string_view bytes) {
    if (!usable_) throw ESmtpFailure(srFailed, "The connection to the server is no longer usable");
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        std::size_t n = 0;
        // After CURLE_AGAIN the same bytes are offered again, as TLS requires.
        const CURLcode rc = curl_easy_send(handle_.curl, bytes.data() + sent, bytes.size() - sent, &n);
        if (rc == CURLE_AGAIN) {
            wait(POLLOUT);
            continue;
        }
        if (rc != CURLE_OK) lost(std::string("Sending to the server failed: ") + curl_easy_strerror(rc));
        sent += n;
    }
}

void TSmtpConnection::SendCommands(std::string_view lines) {
    for (std::size_t start = 0; start < lines.size();) {
        std::size_t end = lines.find("\r\n", start);
        if (end == std::string_view::npos) end = lines.size();
        log("C: " + masker_.Client(std::string(lines.substr(start, end - start))));
        start = end + 2;
    }
    sendAll(lines);
}

void TSmtpConnection::SendData(std::string_view bytes) { sendAll(bytes); }

void TSmtpConnection::receive() {
    if (inputPos_ > 0) {
        input_.erase(0, inputPos_);
        inputPos_ = 0;
    }
    // On a plain connection the socket shows everything there is; TLS may hold decrypted
    // bytes the socket no longer shows, so there libcurl is always asked first.
    if (!tls_) wait(POLLIN);
    for (;;) {
        std::size_t n = 0;
        const CURLcode rc = curl_easy_recv(handle_.curl, chunk_.data(), chunk_.size(), &n);
        if (rc == CURLE_AGAIN) {
            wait(POLLIN);
            continue;
        }
        if (rc != CURLE_OK) lost(std::string("Receiving from the server failed: ") + curl_easy_strerror(rc));
        if (n == 0) lost("The server closed the connection");
        input_.append(chunk_.data(), n);
        return;
    }
}

std::string TSmtpConnection::readLine() {
    std::size_t searchFrom = inputPos_;
    for (;;) {
        const std::size_t nl = input_.find('\n', searchFrom);
        if (nl != std::string::npos) {
            std::size_t stop = nl;
            if (stop > inputPos_ && input_[stop - 1] == '\r') --stop;
            std::string line = input_.substr(inputPos_, stop - inputPos_);
            inputPos_ = nl + 1;
            return line;
        }
        const std::size_t scanned = input_.size() - inputPos_;
        if (scanned > kMaxReplyLine) broken(srFailed, "A reply line of the server is too long");
        receive();
        searchFrom = inputPos_ + scanned;
    }
}

TSmtpReply TSmtpConnection::ReadReply() {
    if (!usable_) throw ESmtpFailure(srFailed, "The connection to the server is no longer usable");
    TSmtpReply reply;
    for (;;) {
        std::string line = readLine();
        log("S: " + masker_.Server(line));
        const int code = replyCode(line);
        if (code < 0) broken(srFailed, "The server's reply cannot be read: " + masker_.Text(line));
        if (line.size() > 3 && line[3] == '-') continue;
        reply.code = code;
        reply.lastLine = masker_.Text(line);
        return reply;
    }
}

bool TSmtpConnection::Idle() {
    if (!usable_) return false;
    if (!takeUnasked()) return true;
    usable_ = false;
    return false;
}

const std::string& TSmtpConnection::LastWords() {
    if (socket_ >= 0) takeUnasked();
    return unasked_;
}

bool TSmtpConnection::ServerHadAllSent() const {
    if (socket_ < 0) return true;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;
    // Reset: the server's side threw away bytes it had not read, or refused bytes that
    // came after it closed. This client sends nothing after the content's end, so the
    // end was among them.
    if (info.tcpi_state == TCP_CLOSE) return false;
    // Acknowledgements are taken before the end of the stream is: once the close was
    // read, what it acknowledged is known here.
    int unacknowledged = 0;
    if (::ioctl(socket_, SIOCOUTQ, &unacknowledged) != 0) return true;
    return unacknowledged == 0;
}

bool TSmtpConnection::takeUnasked() {
    // What the server said beyond the replies read: left over from the last read (a line
    // that came with the last reply), then what the socket holds now.
    std::string said = input_.substr(inputPos_);
    input_.clear();
    inputPos_ = 0;
    bool closed = false;
    pollfd p{socket_, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
        char buffer[512];
        std::size_t n = 0;
        const CURLcode rc = curl_easy_recv(handle_.curl, buffer, sizeof buffer, &n);
        // Readable without data: TLS housekeeping (a session ticket, say), nothing said.
        if (rc == CURLE_OK && n > 0) said.append(buffer, n);
        else if (rc != CURLE_AGAIN) closed = true;
    }
    if (said.empty()) return closed;
    // Most likely a "421" before the server closed the connection: each line goes to the
    // log as the server said it, and the last one explains the end of the session.
    unasked_.clear();
    for (std::size_t start = 0; start < said.size();) {
        std::size_t end = said.find('\n', start);
        if (end == std::string::npos) end = said.size();
        std::string line = said.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) {
            log("S: " + masker_.Server(line));
            unasked_ = masker_.Text(line);
        }
        start = end + 1;
    }
    return true;
}

void TSmtpConnection::Quit() {
    if (!usable_) return;
    try {
        SendCommands("QUIT\r\n");
        ReadReply();
    } catch (const ESmtpFailure&) {
        // The connection ends either way.
    }
    usable_ = false;
}

}  // namespace vexa::MailOut
