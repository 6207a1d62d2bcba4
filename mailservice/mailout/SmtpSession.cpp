#include "mailservice/mailout/SmtpSession.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "mailservice/mailout/Mail.h"

namespace vexa::MailOut {

namespace {

void curlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// RAII for a curl_slist.
struct SList {
    curl_slist* list = nullptr;
    ~SList() { curl_slist_free_all(list); }
    bool add(const std::string& s) {
        curl_slist* n = curl_slist_append(list, s.c_str());
        if (!n) return false;
        list = n;
        return true;
    }
};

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

std::int32_t resultCodeOf(CURLcode rc, long serverCode) {
    switch (rc) {
        case CURLE_OK: return srOk;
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

}  // namespace

TSmtpSession::TSmtpSession() {
    curlGlobalInit();
    curl_ = curl_easy_init();
}

TSmtpSession::~TSmtpSession() {
    if (curl_) curl_easy_cleanup(curl_);
}

std::size_t TSmtpSession::readCallback(char* buffer, std::size_t size, std::size_t n, void* self) {
    auto* s = static_cast<TSmtpSession*>(self);
    const std::size_t left = s->message_->size() - s->offset_;
    const std::size_t count = std::min(left, size * n);
    std::memcpy(buffer, s->message_->data() + s->offset_, count);
    s->offset_ += count;
    return count;
}

int TSmtpSession::debugCallback(CURL*, int type, char* data, std::size_t size, void* self) {
    static_cast<TSmtpSession*>(self)->logChunk(type, data, size);
    return 0;
}

void TSmtpSession::logChunk(int type, const char* data, std::size_t size) {
    if (!log_ || !*log_) return;
    std::string* pending = nullptr;
    const char* prefix = "";
    switch (type) {
        case CURLINFO_TEXT: prefix = "* "; break;
        case CURLINFO_HEADER_IN: pending = &pendingIn_; prefix = "S: "; break;
        case CURLINFO_HEADER_OUT: pending = &pendingOut_; prefix = "C: "; break;
        default: return;  // message data and TLS records are not logged
    }
    std::string buffer;
    std::string& text = pending ? *pending : buffer;
    text.append(data, size);
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string shown;
        if (type == CURLINFO_HEADER_IN) {
            // The last refusal explains a failure better than a later QUIT or RSET reply.
            const long code = std::strtol(line.c_str(), nullptr, 10);
            if (code >= 400) {
                lastServerLine_ = line;
                lastServerCode_ = code;
            }
            shown = masker_.Server(line);
        } else if (type == CURLINFO_HEADER_OUT) {
            shown = masker_.Client(line);
        } else {
            shown = masker_.Text(line);
        }
        (*log_)(prefix + shown);
    }
    text.erase(0, start);
    if (!pending && !text.empty()) (*log_)(prefix + masker_.Text(text));
}

TSmtpResult TSmtpSession::Send(const TSmtpSettings& st, const std::string& envelopeFrom,
                               const std::vector<std::string>& recipients, const std::string& message,
                               const TLogLine& log) {
    TSmtpResult result;
    if (!curl_) return {srFailed, "The SMTP library could not be initialised"};
    const char* auth = authOption(st.authType);
    if (st.authType != atNone && !auth)
        return {srAuthNotSupported, "Authentication type " + std::to_string(st.authType) + " is not supported"};

    CURL* c = curl_;
    curl_easy_reset(c);
    log_ = &log;
    message_ = &message;
    offset_ = 0;
    lastServerLine_.clear();
    lastServerCode_ = 0;
    pendingIn_.clear();
    pendingOut_.clear();
    masker_.SetSecrets({st.password, st.proxyPassword});

    const bool implicitTls = st.connectType == ctDirectSSL || (st.connectType == ctSSLAuto && st.port == 465);
    std::int32_t port = st.port;
    if (port <= 0) port = implicitTls ? 465 : 25;
    const std::string url =
        std::string(implicitTls ? "smtps://" : "smtp://") + hostForUrl(st.host) + ":" + std::to_string(port);
    char errbuf[CURL_ERROR_SIZE] = {};

    SList rcpts;
    for (const std::string& r : recipients)
        if (!rcpts.add(r)) return {srFailed, "Out of memory"};

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &TSmtpSession::debugCallback);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &TSmtpSession::readCallback);
    curl_easy_setopt(c, CURLOPT_READDATA, this);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, ("<" + envelopeFrom + ">").c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpts.list);
    const long timeout = st.timeoutSec > 0 ? st.timeoutSec : 60;
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
    // A stalled transfer counts as a time-out; a slow but moving one does not.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, st.keepConnection ? 0L : 1L);

    switch (st.connectType) {
        case ctNormal: curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE)); break;
        case ctSTARTTLS: curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)); break;
        case ctDirectSSL: curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)); break;
        case ctSSLAuto:
        case ctTryTLS: curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY)); break;
        default:
            return {srInvalidSettings, "Connection type " + std::to_string(st.connectType) + " is not supported"};
    }
    // Certificates are verified; an installation with its own CA names the bundle here.
    if (const char* ca = std::getenv("VEXA_MAIL_CA_FILE"); ca && *ca) curl_easy_setopt(c, CURLOPT_CAINFO, ca);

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
    // The options point into locals of this call: drop them before returning.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, nullptr);
    log_ = nullptr;
    message_ = nullptr;
    if (rc == CURLE_OK) {
        log("* Message accepted (" + std::to_string(message.size()) + " bytes)");
        return result;
    }
    long proxyCode = 0;  // the HTTP proxy's answer to CONNECT, 0 without one
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &proxyCode);
    result.code = proxyCode >= 300 ? static_cast<std::int32_t>(srConnectFailed) : resultCodeOf(rc, lastServerCode_);
    result.description = *errbuf ? errbuf : curl_easy_strerror(rc);
    if (lastServerCode_ >= 400) result.description += " (server: " + masker_.Text(lastServerLine_) + ")";
    return result;
}

}  // namespace vexa::MailOut
