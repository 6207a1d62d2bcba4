// The road of one mail end to end: sent through the send client to a real SMTP server
// that delivers into the Maildir a real Dovecot serves, fetched back by the receive client,
// and a delivery report for it matched to the Message-ID the send returned.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "mailservice/mail/ReceiveMailClient.h"
#include "mailservice/mail/SendMailClient.h"
#include "mailservice/mailin/Mail.h"
#include "mailservice/mailin/MailServer.h"
#include "platform/text/UpperCase.h"
#include "tests/mailservice/mail/send/SendTestSupport.h"
#include "tests/support/Dovecot.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TempDir.h"

using namespace vexa;
using vexa::test::Dovecot;
using vexa::test::SmtpServer;

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string originalMessageId(const MailIn::IMailReport& report) {
    for (int i = 0; i < report.OriginalHeaders.Count(); ++i)
        if (platform::SameText(report.OriginalHeaders.Name(i), "message-id")) return report.OriginalHeaders.Value(i);
    return {};
}

// Sends the raw messages through one session; returns the Message-IDs as sent.
std::vector<std::string> send(const SmtpServer& server, const std::filesystem::path& work,
                              const std::vector<std::string>& raws) {
    Tvx_Send_MailClient client;
    vexa::test::ClientRecorder rec;
    rec.attach(client);
    vexa::test::configure(client, server, work.string());
    for (const auto& raw : raws) client.Messages().AddUnhandledItem(raw);
    client.SendMails();
    EXPECT_TRUE(rec.exceptions.empty()) << rec.exceptions.front();
    std::vector<std::string> ids;
    for (int i = 0; i < client.Messages().Count(); ++i) {
        EXPECT_EQ(client.Messages()[i]->SendResult(), 0) << client.Messages()[i]->SendResultDescription();
        ids.push_back(client.Messages()[i]->MessageID());
    }
    return ids;
}

// Everything in the inbox, by subject, over IMAP.
std::map<std::string, Ivx_MailClient_ReceiveMessageItem> fetch(const Dovecot& dovecot) {
    Tvx_Receive_MailClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(dovecot.imapPort());
    client.SetUserName(Dovecot::user());
    client.SetProtocol(MailIn::ProtocolIMAP4);
    client.SetTimeoutSec(20);
    client.SetQueryPasswordAction([](Tvx_Custom_MailClient&, std::string& p) { p = Dovecot::password(); });
    std::vector<std::string> errors;
    client.SetExceptionAction(
        [&](Tvx_Custom_MailClient&, const std::exception& e) { errors.push_back(e.what()); });
    client.RetrieveMails();
    EXPECT_TRUE(errors.empty()) << errors.front();
    std::map<std::string, Ivx_MailClient_ReceiveMessageItem> bySubject;
    for (const auto& item : client.Messages()) bySubject[item->PropertyValue("Subject")] = item;
    return bySubject;
}

}  // namespace

TEST(SendFetchReport, ASentMailArrivesByteForByteAndItsBounceNamesItsMessageId) {
    vexa::test::TempDir dir("vexa-e2e");
    Dovecot dovecot;
    vexa::test::SmtpServerOptions options;
    options.maildir = dovecot.maildir();
    SmtpServer server(dir.path(), options);

    // The application's mail has no Message-ID: the send adds one and reports it.
    const std::string original = vexa::test::rawMessage("Rechnung 4711", "kunde@example.net");
    const auto ids = send(server, dir / "work", {original});
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_FALSE(ids[0].empty());
    ASSERT_TRUE(server.waitForMessages(1));
    const std::string delivered = server.messages().at(0).raw;
    EXPECT_NE(delivered.find("Message-ID: " + ids[0] + "\r\n"), std::string::npos);

    // The remote side bounces it: a real delivery-status report quoting the headers sent.
    std::string bounce = vexa::test::readFile(std::filesystem::path(VEXA_TEST_SUPPORT_DIR) / "fixtures" /
                                              "reports" / "failed-delivery.eml");
    bounce = replaceAll(bounce, "<rechnung-4711.1797066898@vexa-test.de>", ids[0]);
    send(server, dir / "work", {bounce});
    ASSERT_TRUE(server.waitForMessages(2));

    const auto inbox = fetch(dovecot);
    ASSERT_EQ(inbox.size(), 2u);
    const auto& mail = inbox.at("Rechnung 4711");
    EXPECT_FALSE(mail->IsReport());
    EXPECT_EQ(mail->Raw_Message(), delivered);  // raw mail stays bytes end to end

    const auto& report = inbox.at("Undelivered Mail Returned to Sender");
    ASSERT_TRUE(report->IsReport());
    EXPECT_EQ(report->ReportType(), Tvx_MailClient_ReceiveMessageItems_ReportType::rtFailureReport);
    MailIn::TMail parsed;
    parsed.Load(report->Raw_Message());
    const auto details = parsed.GetReport();
    EXPECT_EQ(details->ErrCode, "5.1.1");
    EXPECT_EQ(originalMessageId(*details), ids[0]);
}
