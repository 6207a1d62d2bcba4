#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mailservice/mailout/RawMessage.h"
#include "platform/service/FileDescriptor.h"

namespace vexa::MailOut {

// Result codes of SendMail: 0 sent, every other value failed (never an exception).
enum TSendResultCode : std::int32_t {
    srOk = 0,
    srFailed = 1,                // anything not listed below
    srProtocolNotSupported = 2,  // EWS, WebDAV, GmailAPI, MsGraph and unknown codes
    srLoadMessageFailed = 3,     // the last LoadMessage failed
    srNoRecipient = 4,
    srConnectFailed = 5,         // resolve, connect, proxy
    srTlsFailed = 6,
    srAuthFailed = 7,
    srRejected = 8,              // the server refused sender, recipients or message
    srAuthNotSupported = 9,      // an authentication code this component does not offer
    srTimeout = 10,
    srInvalidSettings = 11,      // e.g. no server address
    srWithheld = 12,             // the content gate held the message back: not sent
};

// Codes from the account maps: protocol, authentication and connection security.
enum TMailProtocol : std::int32_t { mpSMTP = 0, mpEWS = 1, mpWebDAV = 2, mpGmailAPI = 3, mpMsGraph = 4 };
enum TMailAuthType : std::int32_t {
    atNone = -2, atAuto = -1, atLogin = 0, atNtlm = 1, atCramMd5 = 2, atPlain = 3, atMsn = 4, atXOAuth2 = 5
};
enum TMailConnectType : std::int32_t {
    ctNormal = 0, ctSSLAuto = 1, ctSTARTTLS = 2, ctDirectSSL = 3, ctTryTLS = 4
};
// Proxy protocol codes: 0 SOCKS4, 1 SOCKS5, 2 HTTP (CONNECT).
enum TMailProxyProtocol : std::int32_t { ppSocks4 = 0, ppSocks5 = 1, ppHttp = 2 };
// Recipient kinds of AddRecipient.
enum TRecipientKind : std::int32_t { rkTo = 0, rkCc = 1, rkBcc = 2 };

class TSmtpSession;

// The MailOut mail object: sends one message per SendMail, by SMTP (libcurl connects and
// logs in, the mail transaction is ours). Set up once per session; with KeepConnection
// on, one connection serves every send of the object. The protocol log of every send
// goes line by line to OnWriteLog and is appended to LogFileName (opened by name for
// every send, mode 0600; written whenever the send waits for the server and when it
// ends), with every authentication payload, password and token masked.
class TMail {
public:
    using TWriteLogEvent = std::function<void(TMail& ASender, const std::string& LogContent)>;

    TMail();
    ~TMail();
    TMail(const TMail&) = delete;
    TMail& operator=(const TMail&) = delete;

    void SetLogFileName(std::string v) { logFileName_ = std::move(v); }
    const std::string& LogFileName() const { return logFileName_; }
    void SetOnWriteLog(TWriteLogEvent v) { onWriteLog_ = std::move(v); }

    void SetTimeout(std::int32_t seconds) { timeout_ = seconds; }
    std::int32_t Timeout() const { return timeout_; }
    // Only synchronous sending is offered; the value is kept.
    void SetAsynchronous(std::int32_t v) { asynchronous_ = v; }
    void SetAuthType(std::int32_t v) { authType_ = v; }
    std::int32_t AuthType() const { return authType_; }
    void SetProtocol(std::int32_t v) { protocol_ = v; }
    std::int32_t Protocol() const { return protocol_; }
    void SetConnectType(std::int32_t v) { connectType_ = v; }
    std::int32_t ConnectType() const { return connectType_; }
    void SetUserName(std::string v) { userName_ = std::move(v); }
    void SetPassword(std::string v) { password_ = std::move(v); }
    void SetServerAddr(std::string v) { serverAddr_ = std::move(v); }
    const std::string& ServerAddr() const { return serverAddr_; }
    void SetServerPort(std::int32_t v) { serverPort_ = v; }
    void SetSocksProxyServer(std::string v) { proxyServer_ = std::move(v); }
    void SetSocksProxyPort(std::int32_t v) { proxyPort_ = v; }
    void SetSocksProxyUser(std::string v) { proxyUser_ = std::move(v); }
    void SetSocksProxyPassword(std::string v) { proxyPassword_ = std::move(v); }
    void SetProxyProtocol(std::int32_t v) { proxyProtocol_ = v; }
    void SetKeepConnection(std::int32_t v) { keepConnection_ = v; }
    // OR of 2 (success), 4 (failure), 8 (delay), 16 (never); 0 = server default. Asked
    // for with NOTIFY on every RCPT TO when the server offers DSN (16 alone: NEVER);
    // without the extension the server's default applies.
    std::int32_t DeliveryNotification() const { return deliveryNotification_; }
    void SetDeliveryNotification(std::int32_t v) { deliveryNotification_ = v; }

    // Replaces recipients, headers and content by the raw message in the file. The body
    // is sent byte for byte; header overrides set afterwards edit the raw header block.
    // Returns false (and SendMail then fails with srLoadMessageFailed) when the file
    // cannot be read, holds no message header, or its header does not read as one (a line
    // that is neither a field nor a continuation, a NUL): nothing of it is sent then.
    bool LoadMessage(const std::string& aFileName);

    const std::string& FromAddr() const { return fromAddr_; }
    void SetFromAddr(std::string v) { fromAddr_ = std::move(v); }
    const std::string& From() const { return fromName_; }
    void SetFrom(std::string v) { fromName_ = std::move(v); }
    const std::string& ReplyTo() const { return replyTo_; }
    void SetReplyTo(std::string v) { replyTo_ = std::move(v); replyToSet_ = true; }
    const std::string& ReturnPath() const { return returnPath_; }
    void SetReturnPath(std::string v) { returnPath_ = std::move(v); }
    void SetMailer(std::string name) { mailer_ = std::move(name); }

    void ClearRecipient();
    void AddRecipient(const std::string& aName, const std::string& aAddress, std::int32_t aKind);
    void AddRecipientEx(const std::string& aAddress, std::int32_t aKind);
    // The envelope recipients as they stand.
    std::vector<std::string> RecipientAddresses() const;

    void SetSubject(std::string v) { subject_ = std::move(v); }
    void SetBodyText(std::string v) { bodyText_ = std::move(v); }
    const std::string& BodyText() const { return bodyText_; }
    // 0 plain text, 1 HTML.
    void SetBodyFormat(std::int32_t v) { bodyFormat_ = v; }

    // Asked once the server waits for the message's content (its reply to DATA), before
    // any of it goes out. False holds the message back: the connection ends (nothing else
    // keeps a server from delivering a message it waits for) and SendMail answers
    // srWithheld. Lets a caller finish work that must be final before this message can
    // be delivered while the envelope is on its way.
    using TContentGate = std::function<bool()>;
    void SetContentGate(TContentGate v) { contentGate_ = std::move(v); }
    // Called on the sending thread each time the mail transaction has written to the
    // server and is about to wait for its reply: after the envelope (once for MAIL, RCPT
    // and DATA together with PIPELINING, else after each of them) and after the content's
    // end; not during the connection's set-up and login, nor for RSET or QUIT. A caller's
    // short piece of work done here (a statement, a commit, a log entry) overlaps the
    // server's. It may not use this mail object; and the server does not wait for it
    // forever: work that outlasts the server's patience loses the session (a kept
    // connection the server ended before the content is noticed, and the message goes on
    // a new one). The reply's time-out counts from its return. An exception from it ends
    // the connection and the send, as one from the content gate does.
    using TWhileWaiting = std::function<void()>;
    void SetWhileWaiting(TWhileWaiting v) { whileWaiting_ = std::move(v); }
    // Asked on the sending thread while SendMail waits for the server, the connection's
    // set-up and login included (about every 100 ms, in the set-up about every second):
    // true ends the wait and the connection at once, and SendMail answers srFailed.
    using TStopRequested = std::function<bool()>;
    void SetStopRequested(TStopRequested v) { stopRequested_ = std::move(v); }

    // Sends the message; 0 when the server accepted it, > 0 otherwise (see
    // TSendResultCode); never raises.
    std::int32_t SendMail();
    const std::string& GetLastErrDescription() const { return lastError_; }
    // The Message-ID of the message just sent, exactly as it stood in the sent header.
    const std::string& MessageID() const { return messageID_; }
    // The bytes of the message as the last SendMail handed them to the SMTP session (its
    // line ends as they were; on the wire they go as CR LF).
    const std::string& LastSentMessage() const { return lastSent_; }

private:
    struct Recipient {
        std::string name;
        std::string address;
        std::int32_t kind;
    };
    std::int32_t sendMail();
    std::string buildMessage(std::string& messageId);
    std::int32_t fail(std::int32_t code, std::string description);
    void writeLog(const std::string& line);
    void flushLog();

    std::string logFileName_;
    bool logActive_ = false;  // SendMail runs and writes a log file
    platform::FileDescriptor logFd_;  // open only while SendMail runs, from its first write
    std::string logPending_;  // lines not yet written to it
    TWriteLogEvent onWriteLog_;
    TContentGate contentGate_;
    TWhileWaiting whileWaiting_;
    TStopRequested stopRequested_;
    std::int32_t timeout_ = 60;
    std::int32_t asynchronous_ = 0;
    std::int32_t authType_ = atAuto;
    std::int32_t protocol_ = mpSMTP;
    std::int32_t connectType_ = ctNormal;
    std::string userName_, password_, serverAddr_;
    std::int32_t serverPort_ = 0;
    std::string proxyServer_;
    std::int32_t proxyPort_ = 0;
    std::string proxyUser_, proxyPassword_;
    std::int32_t proxyProtocol_ = ppSocks5;
    std::int32_t keepConnection_ = 0;
    std::int32_t deliveryNotification_ = 0;

    bool loaded_ = false;
    bool loadFailed_ = false;
    std::string loadError_;
    // The loaded message as read once: its envelope, the header sent and its Message-ID
    // all come from this reading.
    TRawMessage loadedMessage_;

    std::string fromAddr_, fromName_, replyTo_, returnPath_, mailer_;
    bool replyToSet_ = false;
    bool recipientsChanged_ = false;
    std::vector<Recipient> recipients_;
    std::string subject_, bodyText_;
    std::int32_t bodyFormat_ = 0;

    std::string lastError_;
    std::string messageID_;
    std::string lastSent_;
    std::unique_ptr<TSmtpSession> session_;
};

}  // namespace vexa::MailOut
