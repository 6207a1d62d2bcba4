/*
 * Fetches the mail of a database's receiving accounts and stores it, one pass per InternalExecute.
 * A pass opens one transaction and walks the account query; each account is read into a value
 * object that sets up a mail client of its own. From then on the client drives the work through
 * callbacks, asking for the known UIDLs and the password and handing over each received message to
 * be stored. Errors are caught as close to their source as possible: a mail's own insert, then the
 * client session, then the pass. Terminated is polled by the session, the token request and the
 * lock waits, so a stop need not wait for the whole mailbox.
 */
#include "mailservice/workers/ReceiveWorkerThread.h"

#include <cstdio>

#include "framework/core/Format.h"
#include "mailservice/core/FieldHelper.h"
#include "mailservice/core/MailServiceTools.h"
#include "mailservice/mail/ComponentExtensions.h"
#include "mailservice/oauth/AccountAccessToken.h"
#include "mailservice/settings/CommonSettings.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/StoredSettings.h"
#include "mailservice/settings/ConnectionsList.h"
#include "mailservice/workers/DeliveryReportLink.h"
#include "mailservice/workers/WorkerStatements.h"

namespace vexa {

namespace {

// "dd.mm.yyyy hh:nn:ss", the date-time text of the log entries.
std::string dateTimeText(double aDateTime) {
    // Milliseconds are decoded but left out of the text: 5 March 2024, 7:08:09 gives "05.03.2024
    // 07:08:09". That is 19 characters, and snprintf cuts anything longer than the buffer instead
    // of writing past it.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(DbDateTime{aDateTime}, y, mo, d, h, mi, s, ms);
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", d, mo, y, h, mi, s);
    return text;
}

}  // namespace

std::int64_t TVEXA_MailService_CustomReceive_WorkerThread::GetInterval() {
    // Minutes become milliseconds, so 5 gives 300000. The value is widened to 64 bits before the
    // multiplication, because a large number of minutes would overflow a 32-bit product.
    return static_cast<std::int64_t>(ConnectionValue(&IConnectionItem::GetReceiveIntervalMinutes, 1)) * 60000;
}

void TVEXA_MailService_Receive_WorkerThread::InternalExecute() {
    TVEXA_MailService_SendAndReceive_CustomWorkerThread::InternalExecute();
    // The answer about the preload procedure is kept for one pass only, so a procedure added to
    // the database later is noticed at the next pass.
    FHasPreloadProcedure.reset();
    try {
        UseTransaction([this](TCustomVexaTransaction& TR) {
            TR.UseQuery(workersql::kReceiveAccounts, [&](TIBQuery& accounts) { ReceiveAccountMails(TR, accounts); });
        });
    } catch (const std::exception& e) {
        // Reached when something ended the whole pass, such as a failing account query. The reason
        // is logged before the worker has itself removed.
        EventLog_Error("Exception raised in TVEXA_MailService_Receive_WorkerThread.InternalExecute", e.what(),
                       ExceptionClassName(e));
        DoRemove();
    }
}

void TVEXA_MailService_Receive_WorkerThread::ReceiveAccountMails(TCustomVexaTransaction& TR,
                                                                 TIBCustomDataSet& aAccounts) {
    // The general values alone, not the settings of every connection and its periods.
    const TStoredCommon stored = ReadStoredCommonNow();
    // These values are read once per pass, so a change made while accounts are being fetched takes
    // effect at the next one. A missing value means no extended logging, the default time-out or
    // an empty directory; the time-out is clamped even when it was stored.
    const bool extendedLogging = stored.ExtendedLogging.value_or(false);
    const std::int32_t connectionTimeOut = TMailService_Common_Settings::ClampConnectionTimeOut(
        stored.ConnectionTimeOut.value_or(TMailService_Common_Settings::DefaultConnectionTimeOut));
    const std::string workingDirectory = stored.WorkingDirectory.value_or("");
    ForEachAccount(TR, aAccounts, "INBOX_", &IConnectionItem::GetReceiveReconnectTimeoutSec,
                   "Exception raised while receiving mail", [&](const std::string& aLine) {
                       if (extendedLogging) EventLog_Information("Receiving messages", aLine, "");
                       ReceiveAccount(TR, aAccounts, extendedLogging, connectionTimeOut,
                                      workingDirectory);
                       if (extendedLogging) EventLog_Information("Messages received", aLine, "");
                       // Commits each finished account by itself, so trouble with a later account
                       // cannot undo its mails. The commit retains the transaction, because the
                       // account query is still open and the next row is read from it.
                       TR.CommitRetaining();
                   });
}

void TVEXA_MailService_Receive_WorkerThread::ReceiveAccount(TCustomVexaTransaction& TR, TIBCustomDataSet& aRow,
                                                            bool aExtendedLogging, std::int32_t aTimeoutSec,
                                                            const std::string& aWorkingDir) {
    // Read before the client exists, so bad account values raise before any connection is tried.
    // The callbacks below hold references to this object, so it has to stay alive as long as the
    // client can call them.
    const TReceiveAccount account = TReceiveAccount::Read(aRow);
    const std::string line = AccountLine(account.StoredServer, account.UserName);
    Tvx_Receive_MailClient client;
    client.SetWorkingDir(aWorkingDir);
    client.SetTimeoutSec(aTimeoutSec);
    // A stop ends the account's pass between two messages, and the pass ends as it always
    // does: the account's commit keeps every message stored so far, and the rest is
    // fetched after the restart (its UIDLs are not yet stored).
    client.SetStopRequested([this] { return Terminated(); });
    client.SetExceptionAction([this](Tvx_Custom_MailClient&, const std::exception& e) {
        // Logged, never raised on: what the account stored before the error is kept and
        // committed, a message that could not be read is skipped, and a failed session
        // simply ends that operation (the client goes on as far as it can).
        EventLog_Error("VEXA MailService (Tvx_Receive_MailClient)", ExceptionClassName(e) + " raised", e.what());
    });
    client.SetLogChangedAction([this, aExtendedLogging, line](Tvx_Custom_MailClient&, TLogLines& aLog) {
        // Runs before the lines are joined, so the log entry is built from the treated text. Keep
        // this order, since the session log may show the login.
        TVexaMail_Service_Tools::LogDataFixPasswordVisibility(aLog);
        if (aExtendedLogging) EventLog_Information("Receive messages status info ", line, JoinLogLines(aLog));
    });
    const long timeoutSec = aTimeoutSec;
    // A stop ends a token request that waits for its endpoint, as it ends the session.
    client.SetQueryPasswordAction([this, &TR, &account, timeoutSec](Tvx_Custom_MailClient&, std::string& aPassword) {
        // Worked out only when the client asks for a password, so a token is not requested ahead
        // of need. Type 2 signs in with an access token obtained through its domain; every other
        // type uses the decoded stored password.
        aPassword = account.InboxType == 2
                        ? QueryAccountAccessToken(TR, account.DomainKey, account.DomainProperties,
                                                  account.ParameterSet, "inbox", timeoutSec,
                                                  [this] { return Terminated(); })
                        : account.UserPassword;
    });
    client.SetOnConnectedAction([this, aExtendedLogging, line](Tvx_Receive_MailClient&) {
        if (aExtendedLogging) EventLog_Information("MailClient Connected", line, "");
    });
    // The list is the one read with the account row, so messages stored during this session are
    // not in it.
    client.SetOnQryUIDLListAction(
        [&account](Tvx_Receive_MailClient&, TStringList& aUIDLList) { aUIDLList.SetText(account.UIDLList); });
    // The connection values must all be set before DeleteMail below, the first call that works on
    // the mailbox.
    client.SetSocksProxyServer(account.ProxyServer);
    client.SetSocksProxyPort(account.ProxyPort);
    client.SetSocksProxyUser(account.ProxyUserName);
    client.SetSocksProxyPassword(account.ProxyPassword);
    client.SetProxyProtocol(account.ProxyProtocol);
    client.SetServer(account.Server);
    client.SetPort(account.Port);
    client.SetUserName(account.UserName);
    client.SetSSLConnection(account.SSLConnection);
    client.SetProtocol(account.Protocol);
    client.SetAuthType(account.AuthType);
    client.SetSSLType(account.SSLType);
    if (aExtendedLogging) EventLog_Information("Start retrieving Messages", line, "");
    // The statements every stored mail runs are prepared once for the account: preparing
    // and dropping them for each mail cost more than running them.
    TPreparedStatements statements(TR);
    // A statement that meets a locked row is tried again until kLockWait has passed or a stop is
    // requested; after that, Run raises the error to its caller.
    statements.WaitForLocks([this] { return Terminated(); }, kLockWait);
    client.SetOnItemReceivedAction(
        [&](Tvx_Receive_MailClient&, const Ivx_MailClient_ReceiveMessageItem& aItem, bool& aHandled) {
            // The message is marked as handled only once this call returns. InsertMessage logs its
            // own errors and returns normally, so a mail whose insert failed is marked too, while
            // an error from the report link or the preload update leaves the flag as it was.
            StoreReceivedItem(TR, statements, account, *aItem, aExtendedLogging);
            aHandled = true;
        });

    // Messages due for removal are deleted from the mailbox before the fetch starts. The date
    // limit is set after that and before RetrieveMails, which takes no arguments and depends on
    // the options set on the client.
    const std::vector<std::string> expunge =
        TFieldHelper::ToStringArray(TR.SelectValue(workersql::kExpungeUidls, {account.AccountKey}).AsString());
    client.DeleteMail(expunge);
    client.FilterOptions().SetDateRangeSince(account.DateRangeSince);
    client.RetrieveMails();
    if (aExtendedLogging) EventLog_Information("Retrieve Messages finished", line, "");
}

void TVEXA_MailService_Receive_WorkerThread::StoreReceivedItem(TCustomVexaTransaction& TR,
                                                               TPreparedStatements& aStatements,
                                                               const TReceiveAccount& aAccount,
                                                               const Tvx_MailClient_ReceiveMessageItem& aItem,
                                                               bool aExtendedLogging) {
    // Reports return early, so they neither add a message nor touch the preload data.
    if (aItem.IsReport()) {
        // A report is linked to the mail it names or dropped; never stored as a mail.
        LinkDeliveryReport(aStatements, ReadDeliveryReport(aItem.Raw_Message()), aItem.Raw_Message());
        return;
    }
    InsertMessage(aStatements, aAccount, aItem, aExtendedLogging);
    // Runs after the insert, so that it works on data that already includes the new mail. It also
    // runs when the insert failed, because InsertMessage does not pass that error on.
    UpdatePreload(TR, aStatements, aAccount.AccountKey);
}

void TVEXA_MailService_Receive_WorkerThread::InsertMessage(TPreparedStatements& aStatements,
                                                           const TReceiveAccount& aAccount,
                                                           const Tvx_MailClient_ReceiveMessageItem& aItem,
                                                           bool aExtendedLogging) {
    // Parsing is inside the try as well, so a mail that cannot be read is logged and skipped just
    // like one the database refuses.
    try {
        MailIn::TMailExt mail;
        mail.Load(aItem.Raw_Message());
        const auto from = mail.From();
        const std::string messageId = MailIn::GetMessageID(mail);
        if (aExtendedLogging)
            EventLog_Information("Try to insert message into database",
                                 "\r\nFROM_ADDRESS: " + from->Address() + "\r\nFROM_NAME: " + from->Name() +
                                     "\r\nSUBJECT: " + mail.Subject() + "\r\nMESSAGE_ID: " + messageId +
                                     "\r\nMESSAGE_UIDL: " + aItem.UIDL() +
                                     "\r\nMESSAGE_DATE: " + dateTimeText(mail.SentDate()),
                                 "");
        // Run calls this function again before every new try after a lock, so it must only set
        // parameters from values that stay the same and have no other effect.
        aStatements.Run(workersql::kInsertMessage, [&](TIBSQL& sql) {
            // Bound as bytes, because a raw mail can mix character sets and hold binary parts that
            // are not valid text.
            sql.ParamByName("RAW_MESSAGE").SetAsBytes(aItem.Raw_Message());
            sql.ParamByName("MESSAGE_ID").SetAsString(messageId);
            sql.ParamByName("SUBJECT").SetAsString(mail.Subject());
            sql.ParamByName("FROM_ADDRESS").SetAsString(from->Address());
            sql.ParamByName("FROM_NAME").SetAsString(from->Name());
            sql.ParamByName("MESSAGE_DATE").SetAsDateTime(DbDateTime{mail.SentDate()});
            sql.ParamByName("ATTACHMENT_COUNT").SetAsInteger(mail.Attachments()->Count());
            // The column counts one lower than the mail object: priority 3 is stored as 2.
            sql.ParamByName("PRIORITY").SetAsInteger(mail.Priority() - 1);
            sql.ParamByName("EMAIL_ACCOUNT_KEY").SetAsInt64(aAccount.AccountKey);
            sql.ParamByName("MESSAGE_UIDL").SetAsString(aItem.UIDL());
        });
    } catch (const std::exception& e) {
        // The failed statement is undone by itself; the account goes on with the next mail.
        EventLog_Error(ExceptionClassName(e) + " raised in TVEXA_MailService_Receive_WorkerThread.InternalExecute",
                       e.what(), "Procedure DMA_PIO_$EMAIL_MSG_INS_UPD Failed");
    }
}

void TVEXA_MailService_Receive_WorkerThread::UpdatePreload(TCustomVexaTransaction& TR, TPreparedStatements& aStatements,
                                                           std::int64_t aAccountKey) {
    // Asked at the first mail stored in the pass and remembered for the rest, across accounts, so
    // the check is not repeated for every mail.
    if (!FHasPreloadProcedure) FHasPreloadProcedure = TR.DBHasProcedure(workersql::kPreloadProcedure);
    // Databases without the procedure run the block instead. Both take the account key as their
    // only value, and the chosen text is prepared once per account.
    aStatements.Run(*FHasPreloadProcedure ? workersql::kPreloadProcedureCall : workersql::kPreloadBlock, {aAccountKey});
}

}  // namespace vexa
