// Delivery reports in the shapes real mail systems send them.
#include <gtest/gtest.h>

#include <filesystem>

#include "mailservice/mailin/Mail.h"
#include "tests/mailservice/mailin/ReportFixture.h"
#include "tests/support/TempDir.h"

using namespace vexa::MailIn;
using vexa::MailIn::test::loadExpectedReport;
using vexa::MailIn::test::reportFixture;

namespace {

// The fixture with every line break written as `eol`.
std::string withLineEnds(const std::string& text, const std::string& eol) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += eol;
        } else if (text[i] == '\n') {
            out += eol;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A minimal report around a delivery-status text.
std::string reportWith(const std::string& status) {
    return "From: MAILER-DAEMON@mx.example.org\r\nSubject: DSN\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/report; report-type=delivery-status; boundary=\"r\"\r\n\r\n"
           "--r\r\nContent-Type: message/delivery-status\r\n\r\n" +
           status +
           "\r\n--r\r\nContent-Type: text/rfc822-headers\r\n\r\nMessage-ID: <orig@vexa-test.de>\r\n--r--\r\n";
}

}  // namespace

TEST(MailInReportShapes, LineEndingsDoNotChangeWhatIsRead) {
    for (const char* file : {"failed-delivery.eml", "delayed-delivery.eml", "read-notice-deleted.eml"}) {
        const std::string original = reportFixture(file);
        TMail reference;
        reference.Load(withLineEnds(original, "\r\n"));
        ASSERT_TRUE(reference.IsReport()) << file;
        for (const char* eol : {"\n", "\r"}) {
            SCOPED_TRACE(std::string(file) + (eol[0] == '\n' ? " LF" : " CR"));
            const std::string raw = withLineEnds(original, eol);
            TMail mail;
            mail.Load(raw);
            EXPECT_EQ(mail.Content(), raw);  // stored as received
            ASSERT_TRUE(mail.IsReport());
            EXPECT_EQ(mail.GetReport()->ReportType, reference.GetReport()->ReportType);
            EXPECT_EQ(mail.GetReport()->ErrCode, reference.GetReport()->ErrCode);
            EXPECT_EQ(mail.GetReport()->OriginalHeaders.GetValueOfKey("Message-ID"),
                      reference.GetReport()->OriginalHeaders.GetValueOfKey("Message-ID"));
            EXPECT_EQ(mail.Subject(), reference.Subject());
            EXPECT_EQ(mail.Headers()->GetValueOfKey("Message-ID"), reference.Headers()->GetValueOfKey("Message-ID"));
        }
    }
}

TEST(MailInReportShapes, EveryShapeGivesTypeStatusAndOriginalMessageId) {
    struct Case {
        const char* file;
        int type;
        const char* errCode;
        const char* messageId;
        const char* recipient;
    };
    const Case cases[] = {
        {"wrapped-in-mixed.eml", FailureReport, "5.1.10", "<auftrag-9@vexa-test.de>", "rfc822; gone@example.com"},
        {"nested-report.eml", FailureReport, "5.2.2", "<rechnung-12@vexa-test.de>", "rfc822; full@example.net"},
        {"blocks-run-together.eml", FailureReport, "5.7.1", "<together-1@vexa-test.de>", "rfc822; b@example.org"},
        {"recipient-only.eml", DelayedReport, "4.4.7", "<recipient-only@vexa-test.de>", "rfc822; slow@example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string raw = reportFixture(c.file);
        ASSERT_FALSE(raw.empty());
        TMail mail;
        const auto report = loadExpectedReport(mail, raw, c.type, c.errCode);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->OriginalHeaders.GetValueOfKey("Message-ID"), c.messageId);
        EXPECT_EQ(report->OriginalRecipient, c.recipient);
    }
}

TEST(MailInReportShapes, RunTogetherBlocksKeepTheDiagnosticOfTheFailedRecipient) {
    TMail mail;
    mail.Load(reportFixture("blocks-run-together.eml"));
    EXPECT_EQ(mail.GetReport()->ErrDescription, "smtp; 550 5.7.1 relaying denied");
}

TEST(MailInReportShapes, ActionByFirstWordElseStatusClass) {
    struct Case {
        const char* name;
        std::string status;
        int type;
        const char* errCode;
    };
    const Case cases[] = {
        {"action with comment", "Final-Recipient: rfc822; a@x\r\nAction: failed (bad mailbox)\r\nStatus: 5.1.1\r\n",
         FailureReport, "5.1.1"},
        {"upper-case action", "Final-Recipient: rfc822; a@x\r\nAction: DELAYED\r\nStatus: 4.4.1\r\n", DelayedReport,
         "4.4.1"},
        {"expired", "Final-Recipient: rfc822; a@x\r\nAction: expired\r\nStatus: 4.4.7\r\n", FailureReport, "4.4.7"},
        {"no action, 5.x.x", "Final-Recipient: rfc822; a@x\r\nStatus: 5.0.0 (unknown user)\r\n", FailureReport, "5.0.0"},
        {"no action, 4.x.x", "Final-Recipient: rfc822; a@x\r\nStatus: 4.2.2\r\n", DelayedReport, "4.2.2"},
        {"unknown action, 2.x.x", "Final-Recipient: rfc822; a@x\r\nAction: ok\r\nStatus: 2.0.0\r\n", DeliveryReceipt,
         "2.0.0"},
        {"relayed", "Final-Recipient: rfc822; a@x\r\nAction: relayed\r\nStatus: 2.0.0\r\n", DeliveryReceipt, "2.0.0"},
        {"failure outranks delivered",
         "Reporting-MTA: dns; m\r\n\r\nFinal-Recipient: rfc822; a@x\r\nAction: delivered\r\nStatus: 2.0.0\r\n\r\n"
         "Final-Recipient: rfc822; b@x\r\nStatus: 5.1.1\r\n\r\nFinal-Recipient: rfc822; c@x\r\nAction: delayed\r\n"
         "Status: 4.0.0\r\n",
         FailureReport, "5.1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMail mail;
        mail.Load(reportWith(c.status));
        ASSERT_TRUE(mail.IsReport());
        EXPECT_EQ(mail.GetReport()->ReportType, c.type);
        EXPECT_EQ(mail.GetReport()->ErrCode, c.errCode);
    }
}

TEST(MailInReportShapes, NulBytesNeverCutMessageIdOrStatus) {
    using namespace std::string_literals;
    const std::string raw =
        "From: MAILER-DAEMON@mx.example.org\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/report; report-type=delivery-status; boundary=\"r\"\r\n\r\n"
        "--r\r\nContent-Type: message/delivery-status\r\n\r\n"
        "Final-Recipient: rfc822; a@x\r\nAction: fai\0led\r\nStatus: 5.\0001.1\r\n"
        "\r\n--r\r\nContent-Type: text/rfc822-headers\r\n\r\nMessage-ID: <orig\0-7@vexa-test.de>\r\n--r--\r\n"s;
    TMail mail;
    mail.Load(raw);
    EXPECT_EQ(mail.Content(), raw);
    ASSERT_TRUE(mail.IsReport());
    EXPECT_EQ(mail.GetReport()->ReportType, FailureReport);
    EXPECT_EQ(mail.GetReport()->ErrCode, "5.1.1");
    EXPECT_EQ(mail.GetReport()->OriginalHeaders.GetValueOfKey("Message-ID"), "<orig-7@vexa-test.de>");
}

TEST(MailInReportShapes, AForwardedBounceIsNoReport) {
    TMail mail;
    mail.Load(reportFixture("forwarded-bounce.eml"));
    EXPECT_FALSE(mail.IsReport());
    EXPECT_EQ(mail.AttachmentList().size(), 1u);
}
