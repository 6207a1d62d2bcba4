// The service program stopped while the record of a sent mail waits for a row another
// attachment holds (a Firebird server on loopback): the stop is prompt, the mail whose
// outcome is unrecorded is named, and after the restart only that mail goes out twice.
#include <signal.h>

#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "framework/db/DatabaseHelper.h"
#include "framework/db/TransactionHelper.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionItem.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/mailservice/service/ServiceSandbox.h"
#include "tests/support/FirebirdDatabase.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/ScriptedSmtpServer.h"
#include "tests/support/WaitUntil.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// Stops the service at the moment when a mail has gone out but its new status cannot be written,
// because another attachment holds the row. The program and the test reach the same database
// through one Firebird server, so their row locks meet, while a scripted SMTP server records each
// mail it is given. The first run ends with mail 2 sent but unrecorded; the lock is then released
// and a second run has to finish the queue. Counting the mails by subject over both runs shows
// which went out twice.
constexpr int kMails = 4;

// Takes the text between "Subject: " (9 characters) and the end of that line: "Subject: mail
// 2\r\n" has its line end at 15, and 15 - 0 - 9 = 6 characters give "mail 2". A mail without the
// header yields an empty string, which would show up as an unexpected key in the counts.
std::string subjectOf(const std::string& aRaw) {
    const auto at = aRaw.find("Subject: ");
    return at == std::string::npos ? std::string() : aRaw.substr(at + 9, aRaw.find("\r\n", at) - at - 9);
}

// Mails 1 to kMails (their item keys) for one account on the SMTP server.
void queueMails(const test::FirebirdTestDatabase& aDatabase, std::uint16_t aSmtpPort) {
    // The mail's line breaks are built with ASCII_CHAR(13) and ASCII_CHAR(10), as the SQL literals
    // have no escape for them.
    std::string script =
        "INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, BEZEICHNUNG, PARAMETER_SET) VALUES (1, 'SMTP', "
        "'outbox_protocol=SMTP' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'outbox_auth_mode=None');\n"
        "INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, BEZEICHNUNG, EMAIL_ADDRESS, INBOX_TYP, INBOX_CHECKED, "
        "OUTBOX_CHECKED, OUTBOX_SERVER, OUTBOX_PORT, OUTBOX_ENCRYPTION_METH, OUTBOX_MAX_MSG_PER_SESSION, "
        "OUTBOX_MIN_DELAY_PER_SESSION) VALUES (1, 'Test', 'sender@example.com', 1, 0, 1, '127.0.0.1', " +
        std::to_string(aSmtpPort) + ", 0, 0, 0);\n";
    for (int i = 1; i <= kMails; ++i) {
        const std::string n = std::to_string(i);
        // The same number n is used as document key, shipping item key and subject, so row 2,
        // "shipping item 2" in the log and "mail 2" at the SMTP server are one mail. Items start
        // with status 2 and count as sent at 6.
        script += "INSERT INTO DOCUMENTS (INCKEY, TYP, VERBRAUCHSTELLE, KUNDEN, BLOBDATA) VALUES (" + n +
                  ", 1, -1, -1, 'From: sender@example.com' || ASCII_CHAR(13) || ASCII_CHAR(10) || "
                  "'To: rcpt@example.com' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'Subject: mail " +
                  n + "' || ASCII_CHAR(13) || ASCII_CHAR(10) || ASCII_CHAR(13) || ASCII_CHAR(10) || 'body' || "
                  "ASCII_CHAR(13) || ASCII_CHAR(10));\n"
                  "INSERT INTO VEXA$E_SHIPPING_ITEMS (INCKEY, SENDER_ACCOUNT_KEY, STATUS, TO_ADDRESS, "
                  "ADDRESS_FOR_SEND, MSG_DOCUMENTS_KEY) VALUES (" +
                  n + ", 1, 2, 'rcpt@example.com', 'rcpt@example.com', " + n + ");\n";
    }
    aDatabase.isql(script + "COMMIT;\n");
}

// An attachment of the test's own through the server.
class ServerAttachment {
  public:
    ServerAttachment(const test::FirebirdServer& aServer, const test::FirebirdTestDatabase& aDatabase) {
        db_.SetServerType("VEXAServer");
        db_.SetLoginPrompt(false);
        db_.SetDatabaseName(TIBDatabase::DatabaseNameFor(aServer.server(), aDatabase.name()));
        db_.Params() = {"user_name=SYSDBA", "password=" + aServer.sysdbaPassword()};
        db_.Open();
    }
    // An exception leaving a destructor would terminate the whole test program, so a failing Close
    // is swallowed.
    ~ServerAttachment() {
        try {
            db_.Close();
        } catch (const std::exception&) {
        }
    }
    TIBDatabase& db() { return db_; }
    // Takes a new transaction for each call, so that repeated polling sees the statuses the
    // service has committed in the meantime.
    std::int64_t notSent() {
        auto t = TDatabaseHelper::NewTransaction(db_, true);
        const std::int64_t n = t->SelectValue("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS WHERE STATUS <> 6").AsInt64();
        t->Commit();
        return n;
    }

  private:
    TIBDatabase db_;
};

// The service runs twice against the same queue of four mails, first with row 2 locked and then
// with it free.
TEST(MailServiceRecordLockStop, AStopDuringARecordsLockWaitIsPromptAndNamesTheMail) {
    test::ServiceSandbox box;
    test::FirebirdTestDatabase database;
    test::ScriptedSmtpServer smtp({});
    queueMails(database, smtp.port());
    test::FirebirdServer server;
    {
        auto settings = MailService_Common_Settings(false);
        settings->SetMainThreadIntervalMSec(500);
        auto connection = settings->GetConnections().AddItem();
        connection->SetDatabaseFileName(database.name());
        connection->SetServerName(server.server());
        connection->SetUserName("SYSDBA");
        connection->SetPassword(server.sysdbaPassword());
        connection->SetRole("");
        connection->SetSendIntervalMinutes(1);
        connection->SetReceiveIntervalMinutes(1);
        settings->Save();
    }
    // The SMTP server lives through both runs of the service, so the counts add up: a mail sent
    // once in each run shows as 2.
    auto delivered = [&] {
        std::map<std::string, int> count;
        for (const auto& data : smtp.dataPhases()) ++count[subjectOf(data)];
        return count;
    };

    {
        // A second attachment holds mail 2's row, uncommitted, all through the first run.
        ServerAttachment holder(server, database);
        auto lock = TDatabaseHelper::NewTransaction(holder.db(), true);
        // Setting a column to itself changes no data but still creates an uncommitted record
        // version, which blocks other writers of the row until this transaction ends. Readers are
        // not blocked, so the service can still load and send mail 2.
        lock->ExecSQL("UPDATE VEXA$E_SHIPPING_ITEMS SET DBDATE = DBDATE WHERE INCKEY = 2");

        auto service = box.Start({});
        ASSERT_TRUE(box.WaitLogged("VEXA_MailService start", 10s)) << box.Output();
        // The second data phase is mail 2: mail 1 has been sent and recorded, and the next thing
        // due is the update of the locked row.
        ASSERT_TRUE(test::waitUntil([&] { return smtp.dataPhases().size() >= 2; }, 60s)) << box.eventLog();
        // Well inside the record's wait for the row.
        std::this_thread::sleep_for(2s);
        const auto stopAt = std::chrono::steady_clock::now();
        ::kill(service->pid(), SIGTERM);
        EXPECT_EQ(service->wait(30s), 0) << box.Output();
        // The row is held for as long as the test wants: a stop that waited for it would end
        // only at the 20 s stop bound.
        EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 10s);
        EXPECT_EQ(box.eventLog().find("did not end within"), std::string::npos) << box.eventLog();
        // Position of the first entry that names the mail, or -1. It must come before the stop
        // entry, so the warning is written while the service is still shutting down.
        int named = -1;
        const auto entries = box.Entries();
        for (std::size_t i = 0; i < entries.size() && named < 0; ++i)
            if (entries[i].message.find("The outcome of shipping item 2 could not be stored: the mail went out and "
                                        "may be sent again after a restart") != std::string::npos)
                named = static_cast<int>(i);
        EXPECT_GE(named, 0) << box.eventLog();
        EXPECT_LT(named, box.IndexOf("VEXA_MailService stop"));
        // Mails 3 and 4 have not gone out: the worker does not move on to the next mail while the
        // record of the last one is pending.
        EXPECT_EQ(delivered(), (std::map<std::string, int>{{"mail 1", 1}, {"mail 2", 1}}));
        // Frees the row with its old status, so mail 2 still counts as unsent for the second run.
        // If the lock stayed, that run would get stuck at the same place.
        lock->Rollback();
    }

    auto service = box.Start({});
    ASSERT_TRUE(box.WaitLogged("VEXA_MailService start", 10s)) << box.Output();
    {
        ServerAttachment check(server, database);
        // Done when all rows have status 6. The block closes this attachment before the service is
        // stopped.
        EXPECT_TRUE(test::waitUntil([&] { return check.notSent() == 0; }, 60s)) << box.eventLog();
    }
    ::kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->wait(30s), 0) << box.Output();
    // Five deliveries for four mails: mails 1 and 2 in the first run, then 2, 3 and 4 in the
    // second. Mail 1 was recorded before the stop and must not be repeated; mail 2 is the one the
    // log warned about.
    EXPECT_EQ(delivered(),
              (std::map<std::string, int>{{"mail 1", 1}, {"mail 2", 2}, {"mail 3", 1}, {"mail 4", 1}}));
}

}  // namespace
}  // namespace vexa
