#pragma once
// Shared pieces of the send-side tests: a configured send client against a test SMTP
// server and a recorder of its callbacks.
#include <cstdlib>
#include <string>
#include <vector>

#include "mailservice/mail/SendMailClient.h"
#include "mailservice/mailout/Mail.h"
#include "tests/support/SmtpServer.h"

namespace vexa::test {

inline std::string crlf(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\r\n";
    return s;
}

// A plain raw message to the given recipient.
inline std::string rawMessage(const std::string& subject, const std::string& to = "rcpt@example.org",
                              const std::string& extraHeader = {}) {
    std::string m = "From: App <app@example.org>\r\nTo: " + to + "\r\nSubject: " + subject + "\r\n" + extraHeader +
                    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of " + subject + "\r\n";
    return m;
}

struct ClientRecorder {
    std::vector<std::string> exceptions;
    std::vector<std::vector<std::string>> logs;
    int passwordQueries = 0;

    void attach(Tvx_Send_MailClient& c, const std::string& password = {}) {
        c.SetExceptionAction([this](Tvx_Custom_MailClient&, const std::exception& e) { exceptions.push_back(e.what()); });
        c.SetLogChangedAction([this](Tvx_Custom_MailClient&, TLogLines& lines) { logs.push_back(lines); });
        c.SetQueryPasswordAction([this, password](Tvx_Custom_MailClient&, std::string& p) {
            ++passwordQueries;
            if (!password.empty()) p = password;
        });
    }
};

inline void configure(Tvx_Send_MailClient& c, const SmtpServer& server, const std::string& workDir) {
    c.SetServer("127.0.0.1");
    c.SetPort(server.port());
    c.SetWorkingDir(workDir);
    c.SetTimeoutSec(10);
    c.SetProtocol(MailOut::mpSMTP);
    c.SetAuthType(MailOut::atNone);
    c.SetConnectType(MailOut::ctNormal);
    c.SetSenderAddress("sender@vexa.example");
    c.SetSenderName("VEXA Sender");
    c.SetXMailer("VEXA-Mailservice");
}

}  // namespace vexa::test
