// The IMAP command layer against a scripted server that breaks the protocol: every failure
// ends the call with an error, bounded in time and memory.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "mailservice/mailin/MailClient.h"
#include "mailservice/mailin/MailInException.h"
#include "tests/support/ScriptedImapServer.h"

using namespace vexa::MailIn;
using vexa::test::ScriptedImapServer;

namespace {

TMailServer serverAt(int port) {
    TMailServer s;
    s.Server = "127.0.0.1";
    s.Port = port;
    s.User = "u";
    s.Password = "p";
    s.Protocol = ProtocolIMAP4;
    return s;
}

}  // namespace

TEST(MailInImapServerFaults, EveryBrokenAnswerEndsTheCallWithAnError) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&, const std::string&)> reply;
        const char* expected;  // part of the error text
    };
    const Case cases[] = {
        {"closed mid-answer", [](const std::string&, const std::string&) { return std::string(); }, "closed"},
        {"huge literal announced, never sent",
         [](const std::string&, const std::string& command) {
             return command.rfind("SELECT", 0) == 0 ? std::string("* 1 FETCH (BODY[] {2000000000}\r\nabc") : std::string();
         },
         "did not answer"},
        {"literal beyond every bound",
         [](const std::string&, const std::string&) { return std::string("* 1 FETCH (BODY[] {99999999999}\r\n"); },
         "too large"},
        {"refused", [](const std::string& tag, const std::string&) { return tag + " NO [ALERT] mailbox locked\r\n"; },
         "mailbox locked"},
        {"silent server", [](const std::string&, const std::string&) { return std::string("stall"); }, "did not answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedImapServer server(c.reply);
        TMailClient client;
        client.Timeout = 2;
        client.Connect(serverAt(server.port()));
        const auto start = std::chrono::steady_clock::now();
        try {
            client.GetMailInfoList();
            ADD_FAILURE() << "no error";
        } catch (const EMailInException& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
        // Nothing more is said on a broken connection; quitting only closes it.
        EXPECT_NO_THROW(client.Quit());
        EXPECT_FALSE(client.Connected());
    }
}
