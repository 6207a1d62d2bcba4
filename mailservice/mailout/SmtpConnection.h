#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mailservice/mailout/ProtocolLogMasker.h"

typedef void CURL;

namespace vexa::MailOut {

struct TSmtpSettings {
    std::string host;
    std::int32_t port = 0;  // 0: the default port of the connection type
    std::int32_t connectType = 0;
    std::int32_t authType = -1;
    std::string user;
    std::string password;  // the XOAUTH2 token for XOAUTH2
    std::string proxyServer;
    std::int32_t proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
    std::int32_t proxyProtocol = 1;
    std::int32_t timeoutSec = 60;
    bool keepConnection = false;

    bool operator==(const TSmtpSettings&) const = default;
};

// A send that failed: the result code (a TSendResultCode) and its description. Raised
// inside the SMTP layer only; the mail object turns it into its result.
class ESmtpFailure : public std::runtime_error {
public:
    ESmtpFailure(std::int32_t code, const std::string& description) : std::runtime_error(description), code_(code) {}
    std::int32_t Code() const { return code_; }

private:
    std::int32_t code_;
};

// The server ended the session under the client: it closed the connection, or a send or
// receive on it failed. Whether the message is lost with it depends on how far the
// transaction had come, which only the caller knows.
class ESmtpConnectionLost : public ESmtpFailure {
public:
    using ESmtpFailure::ESmtpFailure;
};

// Where the protocol log of a connection goes: each line as it happens, and a flush
// before every wait for the server, so that a log file shows all that was said so far
// whenever the client waits, written while the server works (one write per exchange,
// not one per line).
class TSmtpLog {
public:
    virtual ~TSmtpLog() = default;
    virtual void Line(const std::string& line) = 0;
    virtual void Flush() = 0;
};

struct TSmtpReply {
    int code = 0;
    std::string lastLine;  // the reply's last line (masked), for error texts
    bool Positive() const { return code >= 200 && code < 400; }
};

// One SMTP connection. libcurl opens it in its connect-only mode, so that connection,
// proxies, TLS, STARTTLS, EHLO and every login mechanism stay libcurl's; the mail
// transactions on it are ours (commands, replies, the DATA phase), which lets them carry
// parameters libcurl does not know (NOTIFY) and send each exchange with one write.
// Every wait for the server is bounded by the time-out; every line said is logged
// (masked) to the attached log.
class TSmtpConnection {
public:
    // Connects and logs in; raises ESmtpFailure. stopRequested: see SetStopRequested.
    TSmtpConnection(const TSmtpSettings& settings, TSmtpLog& log, std::function<bool()> stopRequested = {});
    ~TSmtpConnection();
    TSmtpConnection(const TSmtpConnection&) = delete;
    TSmtpConnection& operator=(const TSmtpConnection&) = delete;

    const TSmtpSettings& Settings() const { return settings_; }
    // The log the following exchanges go to; none (nullptr) logs nothing.
    void SetLog(TSmtpLog* log) { log_ = log; }
    // Asked while the server is waited for: in the set-up and login about every second
    // (libcurl's progress callback), in the exchanges after it every 100 ms. True ends the
    // wait with ESmtpFailure (srFailed) and leaves the connection unusable. None: the waits
    // end by the time-out only.
    void SetStopRequested(std::function<bool()> stopRequested) { stopRequested_ = std::move(stopRequested); }
    // Whether the server's last EHLO reply named the extension (case ignored).
    bool Offers(std::string_view keyword) const;
    // False once a failure left the connection in an unknown state.
    bool Usable() const { return usable_; }
    // True when the connection is usable and the server has said nothing unasked since
    // the last exchange (a kept connection the server closed, or a "421" it sent while
    // idle or together with its last reply, makes it false and the connection unusable;
    // what it said goes to the log line by line and its last line to UnaskedLine).
    bool Idle();
    // Whether the last read brought more than the replies read so far (a line the server
    // sent along with its last reply).
    bool HasUnreadInput() const { return inputPos_ < input_.size(); }
    // The last line the server said unasked (masked), as Idle found it; empty when the
    // server only closed the connection.
    const std::string& UnaskedLine() const { return unasked_; }
    // After the session was lost under a send: what the server had said beyond the replies
    // read (its "421", typically), taken without waiting and logged like Idle does; the
    // last line, or empty.
    const std::string& LastWords();

    // After the server ended the connection: whether its side had acknowledged every byte
    // sent before it ended it. A server that read the content's end and then closed says
    // so in its close (a TCP close acknowledges all that arrived before it); one that
    // closed first, or threw away what it had not read (a reset), leaves bytes
    // unacknowledged. True where the connection cannot tell (through a proxy the proxy
    // acknowledges; a socket that cannot be asked).
    bool ServerHadAllSent() const;

    // Sends one or more command lines (each ending in CR LF) with one write; logs each.
    void SendCommands(std::string_view lines);
    // Sends bytes that are no command (the DATA phase); not logged.
    void SendData(std::string_view bytes);
    // Reads one reply (all its lines); logs each line.
    TSmtpReply ReadReply();
    // Says QUIT and reads the answer when the connection is usable; never raises. The
    // connection is unusable afterwards.
    void Quit();
    // Gives the connection up without a word (the server then discards an unfinished
    // transaction).
    void Drop() { usable_ = false; }

private:
    static int debugCallback(CURL*, int type, char* data, std::size_t size, void* self);
    void connectPhaseChunk(int type, const char* data, std::size_t size);
    void connectPhaseLine(int type, std::string line);
    void log(const std::string& line);
    void wait(short events);
    void sendAll(std::string_view bytes);
    void receive();
    std::string readLine();
    [[noreturn]] void broken(std::int32_t code, const std::string& description);
    [[noreturn]] void lost(const std::string& description);
    // Takes what the server said beyond the replies read (see Idle); true when it said
    // something or closed the connection.
    bool takeUnasked();

    struct CurlHandle {
        CURL* curl = nullptr;
        ~CurlHandle();
    };

    TSmtpSettings settings_;
    CurlHandle handle_;
    int socket_ = -1;
    bool tls_ = true;  // TLS is (or may be) in use
    TSmtpLog* log_ = nullptr;
    std::function<bool()> stopRequested_;
    TProtocolLogMasker masker_;
    bool usable_ = false;
    std::vector<std::string> extensions_;  // keywords of the last EHLO reply, upper case
    bool inEhloReply_ = false;
    bool ehloFirstLine_ = false;
    std::string pendingIn_, pendingOut_;   // partial lines of the connect phase
    std::string lastRefusal_;              // the last 4xx/5xx line of the connect phase
    long lastRefusalCode_ = 0;
    std::string input_;                    // received and not yet read
    std::string unasked_;                  // see UnaskedLine
    std::vector<char> chunk_;              // what one receive takes
    std::size_t inputPos_ = 0;
};

}  // namespace vexa::MailOut
