// The service run end to end: a real embedded database with a queued mail, aiosmtpd on
// loopback, the command server answering CheckConnection, and a clean stop on SIGTERM.
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "mailservice/command/MailServiceClient.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionItem.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/mailservice/service/ServiceSandbox.h"
#include "tests/support/FirebirdDatabase.h"
#include "tests/support/Net.h"
#include "tests/support/SmtpServer.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

// Takes one mail through the whole service: it is queued in a real database, sent by the program
// to a local SMTP server, and its row is checked for the new status after the stop. queueMail
// writes the account, the document and a shipping item with status 2, and registerConnection
// points the program at that database; both must be done before the start, so that the first send
// cycle finds the work. While the service still runs, the test also asks it for an answer over its
// command port.
void queueMail(const test::FirebirdTestDatabase& aDatabase, std::uint16_t aSmtpPort) {
    aDatabase.isql(
        "INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, BEZEICHNUNG, PARAMETER_SET) VALUES (1, 'SMTP', "
        "'outbox_protocol=SMTP' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'outbox_auth_mode=None');\n"
        "INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, BEZEICHNUNG, EMAIL_ADDRESS, INBOX_TYP, INBOX_CHECKED, "
        "OUTBOX_CHECKED, OUTBOX_SERVER, OUTBOX_PORT, OUTBOX_ENCRYPTION_METH, OUTBOX_MAX_MSG_PER_SESSION, "
        "OUTBOX_MIN_DELAY_PER_SESSION) VALUES (1, 'Test', 'sender@example.com', 1, 0, 1, '127.0.0.1', " +
        std::to_string(aSmtpPort) +
        ", 0, 10, 0);\n"
        "INSERT INTO DOCUMENTS (INCKEY, TYP, VERBRAUCHSTELLE, KUNDEN, BLOBDATA) VALUES (1, 1, -1, -1, "
        "'From: sender@example.com' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'To: rcpt@example.com' || "
        "ASCII_CHAR(13) || ASCII_CHAR(10) || 'Subject: run test' || ASCII_CHAR(13) || ASCII_CHAR(10) || "
        "'Message-ID: <run-test@example.com>' || ASCII_CHAR(13) || ASCII_CHAR(10) || ASCII_CHAR(13) || "
        "ASCII_CHAR(10) || 'body' || ASCII_CHAR(13) || ASCII_CHAR(10));\n"
        "INSERT INTO VEXA$E_SHIPPING_ITEMS (INCKEY, SENDER_ACCOUNT_KEY, STATUS, TO_ADDRESS, ADDRESS_FOR_SEND, "
        "MSG_DOCUMENTS_KEY) VALUES (1, 1, 2, 'rcpt@example.com', 'rcpt@example.com', 1);\n"
        "COMMIT;\n");
}

// The settings are the only way the program learns of the database and the command port, so this
// has to be saved before Start. The 500 ms main interval keeps the test from waiting long for the
// first cycle.
void registerConnection(const std::string& aDatabase, std::uint16_t aCommandPort) {
    auto settings = MailService_Common_Settings(false);
    settings->SetRemoteServicePort(aCommandPort);
    settings->SetMainThreadIntervalMSec(500);
    auto connection = settings->GetConnections().AddItem();
    connection->SetDatabaseFileName(aDatabase);
    connection->SetServerName("");
    connection->SetUserName("SYSDBA");
    connection->SetPassword("");
    connection->SetRole("");
    connection->SetSendIntervalMinutes(1);
    connection->SetReceiveIntervalMinutes(1);
    settings->Save();
}

TEST(MailServiceRun, SendsQueuedMailAnswersCommandsAndStopsCleanly) {
    test::ServiceSandbox box;
    test::FirebirdTestDatabase database;
    test::SmtpServer smtp(box.root() / "smtp");
    // Started before the mail is queued, because the account row needs the server's port.
    queueMail(database, smtp.port());
    const std::uint16_t commandPort = test::freePort();
    registerConnection(database.name(), commandPort);

    auto service = box.Start({});
    ASSERT_TRUE(box.WaitLogged("VEXA_MailService start", 10s)) << box.Output();
    // Has to be an ASSERT, as the next line reads the first message without checking that there is
    // one.
    ASSERT_TRUE(smtp.waitForMessages(1, 60s)) << box.eventLog();
    EXPECT_EQ(smtp.messages()[0].rcptTos, std::vector<std::string>{"rcpt@example.com"});

    // The listener comes up about nine seconds after the start.
    ASSERT_TRUE(test::waitForPort(commandPort, 20s));
    auto client = TVEXA_MailService_Client::CreateService("127.0.0.1", commandPort);
    client->SetWaitFor(true);
    EXPECT_TRUE(client->CheckConnection());
    // Closes the client before the stop is timed, so that no open client takes part in the
    // shutdown.
    client.reset();

    const auto stopAt = std::chrono::steady_clock::now();
    ::kill(service->pid(), SIGTERM);
    // Prompt: a few seconds on a loaded machine, well under the 20 s stop bound of a thread.
    EXPECT_EQ(service->wait(30s), 0) << box.Output();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 10s);
    EXPECT_TRUE(box.Logged("VEXA_MailService stop"));
    // IndexOf gives -1 when no entry has this text. The send thread, which has just done real
    // work, must end by itself and not be given up at the bound.
    EXPECT_EQ(box.IndexOf("Thread send main thread did not end within 20 seconds"), -1);

    // Loaded again after the process has ended, so these are the values the service itself left:
    // neither the running bit nor a worker bit may outlive a normal stop.
    auto settings = MailService_Common_Settings(true);
    EXPECT_EQ(settings->GetMainThreadState() & MailServiceRunningState, 0);
    EXPECT_EQ(settings->GetConnections().Items(0)->GetState() &
                  (ConnectionStateSendWorker | ConnectionStateReceiveWorker),
              0);
    // The mail's arrival only proves that it was sent. The status, changed from 2 to 6, proves
    // that the outcome was also committed to the database.
    const std::string status =
        database.isql("SET HEADING OFF;\nSELECT STATUS FROM VEXA$E_SHIPPING_ITEMS WHERE INCKEY = 1;\n");
    EXPECT_NE(status.find('6'), std::string::npos) << "queued + sent: " << status;
}

}  // namespace
}  // namespace vexa
