#include "mailservice/mailout/Mail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/crypto/Base64.h"
#include "mailservice/mailout/RawMessage.h"
#include "mailservice/mailout/SmtpSession.h"
#include "platform/service/FileDescriptor.h"

namespace vexa::MailOut {

namespace {

const char* protocolName(std::int32_t protocol) {
    switch (protocol) {
        case mpEWS: return "EWS";
        case mpWebDAV: return "WebDAV";
        case mpGmailAPI: return "GmailAPI";
        case mpMsGraph: return "MsGraph";
        default: return nullptr;
    }
}

// Base64 of the text in lines of 76 characters, each ended by CR LF.
std::string base64Utf8Body(const std::string& text) {
    const std::string encoded = Base64EncodeStr(text);
    std::string out;
    out.reserve(encoded.size() + encoded.size() / 38 + 2);
    for (std::size_t at = 0; at < encoded.size(); at += 76) out.append(encoded, at, 76).append("\r\n");
    return out;
}

// The whole file; false (errno set) when it cannot be read. A file whose size is known is
// read in one call where the system allows, with no further read to find its end.
bool readWholeFile(const std::string& name, std::string& out) {
    const platform::FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return false;
    const int fd = file.get();
    struct stat st {};
    const std::size_t known = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    out.resize(known);
    std::size_t got = 0;
    while (got < known) {
        const ssize_t n = ::read(fd, out.data() + got, known - got);
        if (n == 0) break;  // shorter than it said
        if (n < 0 && errno != EINTR) return false;
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    if (known > 0) return true;
    char chunk[65536];  // a size the system did not tell
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) out.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0) return true;
        else if (errno != EINTR) return false;
    }
}

}  // namespace

TMail::TMail() = default;
TMail::~TMail() = default;

bool TMail::LoadMessage(const std::string& aFileName) {
    loaded_ = true;
    loadFailed_ = false;
    loadError_.clear();
    loadedMessage_ = {};
    recipients_.clear();
    recipientsChanged_ = false;
    replyToSet_ = false;
    std::string raw;
    if (!readWholeFile(aFileName, raw)) {
        loadFailed_ = true;
        loadError_ = "The message file \"" + aFileName + "\" cannot be opened: " + std::strerror(errno);
        return false;
    }
    // Editors and some exports put a UTF-8 byte-order mark in front; it is no part of the
    // message and is not sent.
    if (raw.starts_with("\xEF\xBB\xBF")) raw.erase(0, 3);
    TRawMessage& msg = loadedMessage_;
    if (!msg.Parse(raw)) {
        loadFailed_ = true;
        loadError_ = msg.Error();
        return false;
    }
    for (const auto& [field, kind] : {std::pair{"To", rkTo}, std::pair{"Cc", rkCc}, std::pair{"Bcc", rkBcc}})
        for (const std::string& value : msg.Values(field))
            for (const std::string& a : ParseAddressList(value)) recipients_.push_back({"", a, kind});
    fromAddr_.clear();
    fromName_.clear();
    const auto from = ParseAddressList(msg.Value("From"));
    if (!from.empty()) fromAddr_ = from.front();
    subject_ = msg.Value("Subject");
    return true;
}

void TMail::ClearRecipient() {
    recipients_.clear();
    recipientsChanged_ = true;
}

void TMail::AddRecipient(const std::string& aName, const std::string& aAddress, std::int32_t aKind) {
    recipients_.push_back({aName, aAddress, aKind});
    recipientsChanged_ = true;
}

void TMail::AddRecipientEx(const std::string& aAddress, std::int32_t aKind) {
    for (const std::string& a : ParseAddressList(aAddress)) recipients_.push_back({"", a, aKind});
    recipientsChanged_ = true;
}

std::vector<std::string> TMail::RecipientAddresses() const {
    std::vector<std::string> out;
    for (const Recipient& r : recipients_) out.push_back(r.address);
    return out;
}

void TMail::writeLog(const std::string& line) {
    // Collected and written with one call whenever the send waits for the server, and when
    // it ends: a write per line cost more than the rest of the send.
    if (logActive_) logPending_.append(line).append("\r\n");
    if (onWriteLog_) onWriteLog_(*this, line);
}

void TMail::flushLog() {
    if (logPending_.empty()) return;
    // Opened by name for every send, at its first write (while the server works), and
    // appended to: the caller may have emptied or replaced the file in between. Created
    // with mode 0600.
    if (!logFd_.valid()) logFd_.reset(::open(logFileName_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (logFd_.valid()) platform::WriteAll(logFd_.get(), logPending_.data(), logPending_.size());
    else logActive_ = false;  // a file that cannot be opened gets nothing of this send
    logPending_.clear();
}

std::int32_t TMail::fail(std::int32_t code, std::string description) {
    lastError_ = std::move(description);
    writeLog("Error " + std::to_string(code) + ": " + lastError_);
    return code;
}

std::string TMail::buildMessage(std::string& messageId) {
    auto joined = [&](std::int32_t kind) {
        std::string v;
        for (const Recipient& r : recipients_) {
            if (r.kind != kind) continue;
            if (!v.empty()) v += ", ";
            v += FormatAddress(r.name, r.address);
        }
        return v;
    };
    TRawMessage msg;
    if (loaded_) {
        msg = loadedMessage_;  // the edits below go to a copy: a message may be sent again
    } else {
        // A message built from the properties: a single text or HTML part in UTF-8.
        std::string skeleton = "Date: " + RfcDate() + "\r\nSubject: " + EncodeHeaderText(subject_) +
                               "\r\nMIME-Version: 1.0\r\nContent-Type: " +
                               (bodyFormat_ == 1 ? "text/html" : "text/plain") +
                               "; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                               base64Utf8Body(bodyText_);
        msg.Parse(skeleton);
    }
    if (!fromAddr_.empty()) msg.Set("From", FormatAddress(fromName_, fromAddr_));
    if (replyToSet_) {
        if (replyTo_.empty()) msg.Remove("Reply-To");
        else msg.Set("Reply-To", replyTo_);
    }
    if (!mailer_.empty()) msg.Set("X-Mailer", mailer_);
    if (recipientsChanged_ || !loaded_) {
        const std::string to = joined(rkTo), cc = joined(rkCc);
        if (to.empty()) msg.Remove("To");
        else msg.Set("To", to);
        if (cc.empty()) msg.Remove("Cc");
        else msg.Set("Cc", cc);
    }
    msg.Remove("Bcc");  // blind copies never travel in the header
    bool found = false;
    messageId = msg.Value("Message-ID", &found);
    if (!found || messageId.empty()) {
        messageId = NewMessageId(fromAddr_);
        msg.Set("Message-ID", messageId);
    }
    return msg.Text();
}

std::int32_t TMail::SendMail() {
    // A result code in every case: callers rely on SendMail never raising.
    try {
        return sendMail();
    } catch (const std::exception& e) {
        lastError_ = std::string("The message could not be sent: ") + e.what();
    } catch (...) {
        lastError_ = "The message could not be sent";
    }
    return srFailed;
}

std::int32_t TMail::sendMail() {
    lastError_.clear();
    messageID_.clear();
    lastSent_.clear();
    logActive_ = !logFileName_.empty();
    struct CloseLog {
        TMail& mail;
        ~CloseLog() {
            mail.flushLog();
            mail.logFd_.reset();
            mail.logActive_ = false;
        }
    } closeLog{*this};

    if (const char* name = protocolName(protocol_))
        return fail(srProtocolNotSupported,
                    std::string("The protocol ") + name + " is not supported by this mail service; only SMTP is");
    if (protocol_ != mpSMTP) return fail(srProtocolNotSupported, "Unknown protocol " + std::to_string(protocol_));
    if (loadFailed_) return fail(srLoadMessageFailed, loadError_);
    if (serverAddr_.empty()) return fail(srInvalidSettings, "No server address");
    if (authType_ == atMsn) return fail(srAuthNotSupported, "The authentication type Msn is not supported");

    std::string messageId;
    std::string message = buildMessage(messageId);
    messageID_ = messageId;
    std::vector<std::string> rcpts = RecipientAddresses();
    if (rcpts.empty()) return fail(srNoRecipient, "The message has no recipient");
    std::string envelopeFrom = !returnPath_.empty() ? returnPath_ : fromAddr_;
    // A line break in an envelope address would smuggle a command into the SMTP dialogue.
    const auto unsafe = [](const std::string& a) {
        return a.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
    };
    if (unsafe(envelopeFrom) || std::any_of(rcpts.begin(), rcpts.end(), unsafe))
        return fail(srInvalidSettings, "Invalid envelope address (line break)");

    TSmtpSettings st;
    st.host = serverAddr_;
    st.port = serverPort_;
    st.connectType = connectType_;
    st.authType = authType_;
    st.user = userName_;
    st.password = password_;
    st.proxyServer = proxyServer_;
    st.proxyPort = proxyPort_;
    st.proxyUser = proxyUser_;
    st.proxyPassword = proxyPassword_;
    st.proxyProtocol = proxyProtocol_;
    st.timeoutSec = timeout_;
    st.keepConnection = keepConnection_ != 0;

    // The session's protocol lines go to this object's log.
    struct SessionLog final : TSmtpLog {
        TMail& mail;
        explicit SessionLog(TMail& m) : mail(m) {}
        void Line(const std::string& line) override { mail.writeLog(line); }
        void Flush() override { mail.flushLog(); }
    } log{*this};
    if (!session_) session_ = std::make_unique<TSmtpSession>();
    const TSmtpEnvelope envelope{std::move(envelopeFrom), std::move(rcpts), deliveryNotification_};
    const TSmtpResult r =
        session_->Send(st, envelope, message, log, {contentGate_, whileWaiting_, stopRequested_});
    lastSent_ = std::move(message);
    if (r.code != srOk) return fail(r.code, r.description);
    if (!keepConnection_) session_.reset();
    return srOk;
}

}  // namespace vexa::MailOut
