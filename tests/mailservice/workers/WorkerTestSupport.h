#pragma once
// Shared pieces of the worker tests: a sandboxed registry with one connection to a fresh
// database made from db/schema.sql, mail accounts and queued mails in it, and the
// event-log entries the workers wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "framework/crypto/PasswordTools.h"
#include "framework/db/DatabaseHelper.h"
#include "framework/db/TransactionHelper.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "platform/service/Service.h"
#include "tests/support/FirebirdDatabase.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitUntil.h"

namespace vexa::test {

inline std::string encoded(const std::string& aSecret) {
    return TPasswordTools::EncodeString(aSecret, TPasswordTools::StoredSecretEncoder());
}

// Registers the database as a connection (embedded engine, SYSDBA) and returns its GUID.
inline TGUID registerConnection(const std::string& aDatabaseFile, int aIntervalMinutes = 0) {
    auto settings = MailService_Common_Settings(false);
    auto item = settings->GetConnections().AddItem();
    item->SetDatabaseFileName(aDatabaseFile);
    item->SetServerName("");
    item->SetUserName("SYSDBA");
    item->SetPassword("");
    item->SetRole("");
    item->SetSendIntervalMinutes(aIntervalMinutes);
    item->SetReceiveIntervalMinutes(aIntervalMinutes);
    item->SetSendReconnectTimeoutSec(0);
    item->SetReceiveReconnectTimeoutSec(0);
    settings->SetConnectionTimeOut(20);
    settings->Save();
    return item->GetGUID();
}

template <typename Fn>
void changeConnection(const TGUID& aGUID, Fn aChange) {
    auto settings = MailService_Common_Settings(false);
    aChange(*settings->GetConnections().ItemByGUID(aGUID));
    settings->Save();
}

inline IConnectionItemPtr readConnection(const TGUID& aGUID) {
    return MailService_Common_Settings(true)->GetConnections().ItemByGUID(aGUID);
}

// Lines of the event log that contain every one of the texts.
inline std::vector<std::string> logLines(const Sandbox& aSandbox, const std::vector<std::string>& aTexts) {
    std::vector<std::string> found;
    const std::string log = aSandbox.eventLog();
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(start, end - start);
        bool all = true;
        for (const auto& t : aTexts) all = all && line.find(t) != std::string::npos;
        if (all && !line.empty()) found.push_back(line);
        start = end + 1;
    }
    return found;
}

// A direct connection to the test database for setting up and checking rows.
class TestDb {
  public:
    // aPassword: for a database opened through a server.
    explicit TestDb(const std::string& aName, const std::string& aPassword = {}) {
        db_.SetServerType("VEXAServer");
        db_.SetDatabaseName(aName);
        db_.SetParamValue("user_name", "SYSDBA");
        db_.SetParamValue("password", aPassword);
        db_.Open();
    }
    DbVariant value(const std::string& aSQL, const SqlArgs& aArgs = {}) {
        auto t = TDatabaseHelper::NewTransaction(db_, true);
        DbVariant v = t->SelectValue(aSQL, aArgs);
        t->Commit();
        return v;
    }
    void exec(const std::string& aSQL, const SqlArgs& aArgs = {}) {
        auto t = TDatabaseHelper::NewTransaction(db_, true);
        t->ExecSQL(aSQL, aArgs);
        t->Commit();
    }
    std::int64_t insert(const std::string& aSQL, const SqlArgs& aArgs = {}) {
        auto t = TDatabaseHelper::NewTransaction(db_, true);
        const std::int64_t key = t->SelectValue(aSQL, aArgs).AsInt64();
        t->Commit();
        return key;
    }
    void close() { db_.Close(); }

  private:
    TIBDatabase db_;
};

inline const char* kSmtpParameterSet = "outbox_protocol=SMTP\r\noutbox_auth_mode=None\r\n";

// A sending account (type 1) on the SMTP server at 127.0.0.1:port.
inline void addSendAccount(TestDb& aDb, std::int64_t aKey, const std::string& aServer, int aPort,
                           std::int64_t aTypeKey = 1) {
    aDb.exec("INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, BEZEICHNUNG, EMAIL_ADDRESS, DOMAIN_INCKEY, INBOX_TYP, "
             "OUTBOX_CHECKED, OUTBOX_SERVER, OUTBOX_PORT, OUTBOX_USERNAME, OUTBOX_PASSWORD, OUTBOX_ENCRYPTION_METH, "
             "OUTBOX_MAX_MSG_PER_SESSION, OUTBOX_MIN_DELAY_PER_SESSION) VALUES (?, 'Vertrieb', ?, NULL, ?, 1, ?, ?, "
             "'sender', ?, 0, 0, 0)",
             {aKey, "sales" + std::to_string(aKey) + "@vexa.example", aTypeKey, aServer, aPort, encoded("pw")});
}

// A raw message stored as a document and queued for the account; returns the item key.
inline std::int64_t queueMail(TestDb& aDb, std::int64_t aAccount, const std::string& aRaw, int aStatus = 2,
                              const std::string& aTo = "to@example.org", const std::string& aAddressForSend = {},
                              const std::string& aAge = "0") {
    const std::int64_t doc =
        aDb.insert("INSERT INTO DOCUMENTS (TYP, BLOBDATA) VALUES (1, ?) RETURNING INCKEY", {DbBytes{aRaw}});
    const std::int64_t folderItem = aDb.insert(
        "INSERT INTO DMA_PIO_FOLDER_ITEMS (INCKEY, STATUS) VALUES (GEN_ID(GEN_DOCUMENTS, 1) + 100000, 7) "
        "RETURNING INCKEY");
    return aDb.insert("INSERT INTO VEXA$E_SHIPPING_ITEMS (SENDER_ACCOUNT_KEY, STATUS, DBDATE, TO_ADDRESS, "
                      "ADDRESS_FOR_SEND, MSG_DOCUMENTS_KEY, POSTOUT_ITEMS_KEY) VALUES (?, ?, CURRENT_TIMESTAMP - " +
                          aAge + ", ?, ?, ?, ?) RETURNING INCKEY",
                      {aAccount, aStatus, aTo, aAddressForSend.empty() ? aTo : aAddressForSend, doc, folderItem});
}

inline std::string mailText(const std::string& aSubject, const std::string& aTo = "to@example.org",
                            const std::string& aExtra = {}) {
    return "From: App <app@example.org>\r\nTo: " + aTo + "\r\nDate: Fri, 11 Dec 2026 10:00:00 +0100\r\n" + aExtra +
           "Subject: " + aSubject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nBody of " + aSubject + "\r\n";
}

// The service the threads log under.
class TestService : public platform::Service {
  public:
    TestService() : Service("VEXA_MailService") {}
};

}  // namespace vexa::test
