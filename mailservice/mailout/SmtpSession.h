#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mailservice/mailout/SmtpConnection.h"

namespace vexa::MailOut {

struct TSmtpResult {
    std::int32_t code = 0;  // a TSendResultCode
    std::string description;
};

// Who a message goes to, from whom, and which delivery status notifications it asks for.
struct TSmtpEnvelope {
    std::string from;                     // the reverse path; empty: "<>"
    std::vector<std::string> recipients;
    std::int32_t deliveryNotification = 0;  // OR of 2, 4, 8, 16; 0 = the server's default
};

// The SMTP client of one mail object. With keep-connection, the connection it opened
// serves the following sends (a kept connection the server closed meanwhile is opened
// anew); without, each send ends with QUIT. The connection ends with QUIT when the
// session is destroyed.
class TSmtpSession {
public:
    TSmtpSession();
    ~TSmtpSession();
    TSmtpSession(const TSmtpSession&) = delete;
    TSmtpSession& operator=(const TSmtpSession&) = delete;

    // What a caller does inside a send. `contentGate`, when set, is asked once the server
    // waits for the content; false ends the connection with the message unsent
    // (srWithheld). `whileWaiting`, when set, is called after each write that the server
    // is to answer, before its reply is read. `stopRequested`, when set, is asked while
    // the server is waited for (see TSmtpConnection::SetStopRequested).
    struct THooks {
        std::function<bool()> contentGate;
        std::function<void()> whileWaiting;
        std::function<bool()> stopRequested;
    };

    // The DATA phase goes out in slices of this size: one write for a usual message, and
    // no second copy of a large one.
    static constexpr std::size_t kDataSlice = 256u << 10;

    // Sends one message in one mail transaction; every protocol line goes (masked) to
    // `log`. The message travels byte for byte but for its line ends, which go as CR LF,
    // and the dots doubled at the start of its lines (see AppendMessageSlice).
    TSmtpResult Send(const TSmtpSettings& settings, const TSmtpEnvelope& envelope, const std::string& message,
                     TSmtpLog& log, const THooks& hooks = {});

private:
    void transact(TSmtpConnection& connection, const TSmtpEnvelope& envelope, const std::string& message,
                  TSmtpLog& log, const THooks& hooks, bool& answered, bool& contentSent);
    // Puts the DATA phase's slice from `from` into data_; returns where the next starts.
    std::size_t prepareData(const std::string& message, std::size_t from);
    void refuse(TSmtpConnection& connection, const char* what, const TSmtpReply& reply, bool dataPending);

    std::unique_ptr<TSmtpConnection> connection_;
    std::string commands_;  // kept between sends, so that no send allocates anew
    std::string data_;      // one slice of the DATA phase
};

}  // namespace vexa::MailOut
