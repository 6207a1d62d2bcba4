// The program receiving from a real Dovecot (IMAP) into a real database (embedded
// engine): a stop in the middle of a large mailbox, and an account without a minimum
// date over several cycles.
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionItem.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/mailservice/service/ServiceSandbox.h"
#include "tests/mailservice/workers/WorkerTestSupport.h"
#include "tests/support/Dovecot.h"
#include "tests/support/FirebirdDatabase.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTryInsert = "Try to insert message into database";
constexpr const char* kAccountDone = "Messages received";

// About 2 KB of body.
std::string message(std::size_t aIndex, const std::string& aDate = "Fri, 11 Dec 2026 10:00:00 +0100") {
    std::string text = "From: App <app@example.org>\r\nTo: to@example.org\r\nDate: " + aDate +
                       "\r\nMessage-ID: <receive-" + std::to_string(aIndex) +
                       "@example.org>\r\nSubject: mail " + std::to_string(aIndex) +
                       "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n";
    for (int line = 0; line < 26; ++line) text += std::string(78, 'x') + "\r\n";
    return text;
}

class ReceiveRun : public ::testing::Test {
  protected:
    // One IMAP account on the Dovecot, feeding folder 700; its minimum date as SQL.
    void setUp(const std::string& aMinDate, int aExpungeOlder, int aReceiveIntervalMinutes) {
        database_.isql("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (1, 'inbox_protocol=IMAP4' "
                       "|| ASCII_CHAR(13) || ASCII_CHAR(10) || 'inbox_auth_mode=LOGIN');\n"
                       "INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, INBOX_TYP, INBOX_CHECKED, INBOX_SERVER, "
                       "INBOX_PORT, INBOX_USERNAME, INBOX_PASSWORD, INBOX_ENCRYPTION_METH, INBOX_RETRIEVE_MINDATE, "
                       "EXPUNGE_OLDER_MSGS) VALUES (1, 1, 1, '127.0.0.1', " +
                       std::to_string(dovecot_->imapPort()) + ", '" + test::Dovecot::user() + "', '" +
                       test::encoded(test::Dovecot::password()) + "', -1, " + aMinDate + ", " +
                       std::to_string(aExpungeOlder) +
                       ");\n"
                       "INSERT INTO DMA_PIO_F_EMAIL_ACCOUNTS (DMA_PIO_FOLDERS_INCKEY, EMAIL_ACCOUNT_KEY) VALUES "
                       "(700, 1);\nCOMMIT;\n");
        const TGUID guid = test::registerConnection(database_.name(), aReceiveIntervalMinutes);
        test::changeConnection(guid, [](IConnectionItem& c) { c.SetSendIntervalMinutes(1); });
        auto settings = MailService_Common_Settings(false);
        settings->SetMainThreadIntervalMSec(500);
        // Each stored mail is logged: the test sees where the cycle is.
        settings->SetExtendedLogging(true);
        settings->Save();
    }

    // Entries that name aWhat.
    std::size_t logged(const std::string& aWhat) const { return test::logLines(box_, {aWhat}).size(); }

    // Runs the program until aDone holds (bounded), then stops it with SIGTERM; returns
    // how long the stop took.
    template <typename Done>
    std::chrono::steady_clock::duration runUntil(Done aDone, std::chrono::seconds aLimit) {
        auto service = box_.Start({});
        EXPECT_TRUE(test::waitUntil(aDone, aLimit)) << box_.Output() << box_.eventLog().substr(0, 4000);
        const auto stopAt = std::chrono::steady_clock::now();
        ::kill(service->pid(), SIGTERM);
        EXPECT_EQ(service->wait(20s), 0) << box_.Output();
        return std::chrono::steady_clock::now() - stopAt;
    }

    std::int64_t count(const std::string& aSQL) {
        test::TestDb db(database_.name());
        return db.value(aSQL).AsInt64();
    }
    std::int64_t storeCalls() {
        return count("SELECT COUNT(*) FROM TEST$PROCEDURE_CALLS WHERE PROCEDURE_NAME = 'DMA_PIO_$EMAIL_MSG_INS_UPD'");
    }

    // Started first: outside the sandbox's environment (its login processes run as
    // another user) and before the database is opened.
    std::optional<test::Dovecot> dovecot_{std::in_place};
    test::ServiceSandbox box_;
    test::FirebirdTestDatabase database_;
};

TEST_F(ReceiveRun, ASigtermMidMailboxEndsWithoutStoringTheRestKeepsWhatWasStoredAndTheRestComesOnce) {
    constexpr std::size_t kMails = 8000;
    for (std::size_t i = 0; i < kMails; ++i) dovecot_->deliver(message(i));
    setUp("DATE '2000-01-01'", 0, 1);

    // The stop lands while the mailbox is being stored.
    const auto took = runUntil([&] { return logged(kTryInsert) >= 200; }, 120s);
    // Storing the rest of the mailbox, or a thread named at the 20 s stop bound, would
    // take far longer; a loaded machine stretches a prompt stop to a few seconds.
    EXPECT_LT(took, 10s);
    EXPECT_EQ(box_.IndexOf("Thread receive main thread did not end within 20 seconds"), -1);
    const std::size_t tried = logged(kTryInsert);
    const std::int64_t stored = count("SELECT COUNT(*) FROM DMA_PIO_$EMAIL_MSG");
    EXPECT_LT(tried, kMails) << "the stop came after the mailbox was done";
    // Every mail the worker began to store before the stop was committed.
    EXPECT_EQ(stored, static_cast<std::int64_t>(tried));
    EXPECT_GE(stored, 200);
    EXPECT_EQ(logged(kAccountDone), 1u) << "the account's pass ended as it always does";

    // After the restart the rest comes, and nothing already stored comes again.
    runUntil([&] { return logged(kAccountDone) >= 2; }, 120s);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DMA_PIO_$EMAIL_MSG"), static_cast<std::int64_t>(kMails));
    EXPECT_EQ(count("SELECT COUNT(DISTINCT MSG_UIDL) FROM DMA_PIO_$EMAIL_MSG_ACC"), static_cast<std::int64_t>(kMails));
    EXPECT_EQ(storeCalls(), static_cast<std::int64_t>(kMails));
}

TEST_F(ReceiveRun, WithoutAMinimumDateStoredMailsAreKnownAndNoneIsExpungedAsOlder) {
    // One mail dated long before anything, one recent one; the account expunges older
    // mails, but has no date to compare with.
    dovecot_->deliver(message(1, "Mon, 01 Jan 1990 08:00:00 +0100"));
    dovecot_->deliver(message(2));
    setUp("NULL", 1, 0);

    // Interval 0: cycles follow each other; three passes of the account are two cycles
    // after the one that stored the mails.
    runUntil([&] { return logged(kAccountDone) >= 3; }, 60s);
    EXPECT_EQ(count("SELECT COUNT(*) FROM DMA_PIO_$EMAIL_MSG"), 2);
    EXPECT_EQ(storeCalls(), 2) << "a later cycle fetched and stored a known mail again";
    EXPECT_EQ(dovecot_->messageCount(), 2u) << "a mail was expunged as older than no date";
}

}  // namespace
}  // namespace vexa
