#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "mailservice/mailin/Mail.h"
#include "mailservice/mailin/MailInException.h"
#include "tests/mailservice/mailin/ReportFixture.h"
#include "tests/support/TempDir.h"

using namespace vexa::MailIn;
using vexa::MailIn::test::loadExpectedReport;
using vexa::MailIn::test::reportFixture;

namespace {

std::string originalMessageId(const IMailReport& report) {
    for (int i = 0; i < report.OriginalHeaders.Count(); ++i) {
        std::string n = report.OriginalHeaders.Name(i);
        for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (n == "message-id") return report.OriginalHeaders.Value(i);
    }
    return {};
}

}  // namespace

TEST(MailInReports, EveryFixtureGivesItsTypeErrorCodeAndOriginalMessageId) {
    struct Case {
        const char* file;
        int type;
        const char* errCode;
        const char* messageId;
    };
    const Case cases[] = {
        {"failed-delivery.eml", FailureReport, "5.1.1", "<rechnung-4711.1797066898@vexa-test.de>"},
        {"delayed-delivery.eml", DelayedReport, "4.4.1", "<angebot-815@vexa-test.de>"},
        {"read-notice-displayed.eml", ReadReceipt, "displayed", "<lieferschein-42@vexa-test.de>"},
        {"read-notice-deleted.eml", ReceiptDeleted, "deleted", "<mahnung-17@vexa-test.de>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string raw = reportFixture(c.file);
        ASSERT_FALSE(raw.empty());
        TMail mail;
        const auto report = loadExpectedReport(mail, raw, c.type, c.errCode);
        ASSERT_TRUE(report);
        EXPECT_EQ(originalMessageId(*report), c.messageId);
        EXPECT_EQ(mail.Content(), raw);  // raw bytes kept unchanged
    }
}

TEST(MailInReports, FailureReportCarriesDiagnosticAndReturnedHeaders) {
    TMail mail;
    mail.Load(reportFixture("failed-delivery.eml"));
    auto report = mail.GetReport();
    EXPECT_NE(report->ErrDescription.find("550 5.1.1"), std::string::npos);
    EXPECT_EQ(report->OriginalHeaders.GetValueOfKey("subject"), "Rechnung 4711");
    EXPECT_EQ(report->OriginalRecipient, "rfc822;nobody@example.net");
}

TEST(MailInMail, OrdinaryMailGivesAddressesSubjectDatePriorityBodyAndAttachments) {
    const std::string raw =
        "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <juergen@example.com>\r\n"
        "Reply-To: Buchhaltung <buha@example.com>\r\n"
        "To: sender@vexa-test.de\r\n"
        "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\r\n"
        "Date: Fri, 11 Dec 2026 10:00:00 +0000\r\n"
        "Message-ID: <plain-1@example.com>\r\n"
        "X-Priority: 1 (Highest)\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
        "\r\n"
        "--b1\r\n"
        "Content-Type: multipart/related; boundary=\"b2\"\r\n"
        "\r\n"
        "--b2\r\n"
        "Content-Type: text/html; charset=iso-8859-1\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n"
        "\r\n"
        "<p>Gr=FC=DFe <img src=3D\"cid:logo@x\"></p>\r\n"
        "--b2\r\n"
        "Content-Type: image/png\r\n"
        "Content-ID: <logo@x>\r\n"
        "Content-Disposition: inline; filename=\"logo.png\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "iVBORw0KGgo=\r\n"
        "--b2--\r\n"
        "--b1\r\n"
        "Content-Type: application/pdf; name=\"r.pdf\"\r\n"
        "Content-Disposition: attachment; filename=\"r.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "\r\n"
        "JVBERi0xLjQK\r\n"
        "--b1--\r\n";
    TMail mail;
    mail.Load(raw);
    EXPECT_FALSE(mail.IsReport());
    EXPECT_THROW(mail.GetReport(), EMailInException);
    EXPECT_FALSE(mail.IsEncrypted());
    EXPECT_EQ(mail.From()->Address(), "juergen@example.com");
    EXPECT_EQ(mail.From()->Name(), "J\xC3\xBCrgen M\xC3\xBCller");
    EXPECT_EQ(mail.ReplyTo()->Address(), "buha@example.com");
    EXPECT_EQ(mail.ReplyTo()->Name(), "Buchhaltung");
    EXPECT_EQ(mail.Subject(),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    EXPECT_EQ(mail.Priority(), 1);
    EXPECT_EQ(mail.Headers()->GetValueOfKey("message-id"), "<plain-1@example.com>");
    EXPECT_NE(mail.HtmlBody().find("cid:logo@x"), std::string::npos);
    EXPECT_NE(mail.HtmlBody().find("Gr\xC3\xBC\xC3\x9F"
                                   "e"),
              std::string::npos);
    ASSERT_EQ(mail.AttachmentList().size(), 2u);
    EXPECT_EQ(mail.Attachments()[0]->ContentID(), "logo@x");
    EXPECT_EQ(mail.Attachments()[0]->Content(), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(mail.Attachments()[1]->Name(), "r.pdf");
    EXPECT_EQ(mail.Attachments()[1]->Content(), "%PDF-1.4\n");
    // 10:00 UTC as local time: within a day of the UTC moment whatever the zone.
    EXPECT_NEAR(DateTimeToUnix(mail.SentDate()), 1796983200.0, 14 * 3600.0);
}

TEST(MailInMail, MailWithoutReplyToOrPriorityAndEncryptedMail) {
    TMail plain;
    plain.Load("From: a@b.c\r\nSubject: x\r\n\r\nhello\r\n");
    EXPECT_EQ(plain.ReplyTo()->Address(), "");
    EXPECT_EQ(plain.Priority(), 3);
    EXPECT_EQ(plain.SentDate(), 0.0);
    EXPECT_EQ(plain.TextBody(), "hello\r\n");
    EXPECT_TRUE(plain.AttachmentList().empty());

    TMail low;
    low.Load("From: a@b.c\r\nImportance: low\r\n\r\nx\r\n");
    EXPECT_EQ(low.Priority(), 5);

    TMail smime;
    smime.Load(
        "From: a@b.c\r\nMIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime; "
        "smime-type=enveloped-data; "
        "name=smime.p7m\r\nContent-Transfer-Encoding: base64\r\n\r\nMIAGCSqGSIb3DQEHA6CAMIACAQAx\r\n");
    EXPECT_TRUE(smime.IsEncrypted());
}

namespace {

bool validUtf8(const std::string& s) {
    return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

std::string nested(int depth) {
    std::string raw = "From: a@b.c\r\nMIME-Version: 1.0\r\n";
    for (int i = 0; i < depth; ++i)
        raw += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" +
               std::to_string(i) + "\r\n";
    return raw + "Content-Type: text/plain\r\n\r\nx\r\n";
}

}  // namespace

// Whatever the server holds, loading never crashes, keeps the bytes and yields UTF-8 texts.
TEST(MailInMail, MalformedMessagesLoadWithoutFailing) {
    const std::string hugeLine = "Subject: " + std::string(2 * 1024 * 1024, 'x') + "\r\n";
    struct Case {
        const char* name;
        std::string raw;
    };
    const Case cases[] = {
        {"empty", ""},
        {"no header block", "\x01\x02 kein Header\r\n\r\nText\r\n"},
        {"truncated multipart",
         "From: a@b.c\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: "
         "application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0x"},
        {"missing boundary",
         "From: a@b.c\r\nContent-Type: multipart/mixed\r\n\r\n--x\r\nContent-Type: text/plain\r\n\r\nA\r\n--x--\r\n"},
        {"broken headers",
         " folded first\r\nFrom: <<@@>>\r\nKein Doppelpunkt\r\nSubject: =?UTF-8?B?####?= =?x-unknown?Q?a?=\r\n"
         "Content-Type: text/plain; charset=\"x-unknown\r\nDate: 99 Foo 20\r\nReply-To: ,,,\r\n\r\nText\r\n"},
        {"huge header line", "From: a@b.c\r\n" + hugeLine + "\r\nText\r\n"},
        {"non-UTF-8 bytes",
         "From: J\xFCrgen <j@b.c>\r\nSubject: Gr\xFC\xDF\x65 \xC3\x28\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
         "\xFF\xFE ung\xFCltig\r\n"},
        {"NUL bytes", std::string("From: a@b.c\r\nSubject: a\0b\r\n\r\nx\0y\r\n", 34)},
        {"report without parts",
         "From: a@b.c\r\nContent-Type: multipart/report; report-type=delivery-status; boundary=\"r\"\r\n\r\n"
         "--r\r\nContent-Type: message/delivery-status\r\n\r\n\r\n\r\n--r\r\nContent-Type: message/rfc822\r\n\r\n"},
        {"deep nesting", nested(3000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMail mail;
        ASSERT_NO_THROW(mail.Load(c.raw));
        EXPECT_EQ(mail.Content(), c.raw);
        EXPECT_TRUE(validUtf8(mail.Subject()));
        EXPECT_TRUE(validUtf8(mail.From()->Name()));
        EXPECT_TRUE(validUtf8(mail.TextBody()));
        EXPECT_TRUE(validUtf8(mail.HtmlBody()));
        if (mail.IsReport()) {
            EXPECT_NO_THROW(mail.GetReport());
        }
        for (const auto& a : mail.AttachmentList()) a->Content();
    }
}
