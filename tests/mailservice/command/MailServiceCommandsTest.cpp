// Every command driven by the mail-service client against the real server, registry and
// database.
#include <thread>

#include "framework/core/Guid.h"
#include "framework/version/VersionInfo.h"
#include "mailservice/core/Exceptions.h"
#include "tests/mailservice/command/CommandFixture.h"

using namespace vexa;
using vexa::test::raisedMessage;

namespace {

class MailServiceCommands : public vexa::test::CommandServerFixture {};

std::vector<std::string> splitCrLf(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
        out.push_back(text.substr(start, pos - start));
    out.push_back(text.substr(start));
    return out;
}

}  // namespace

TEST_F(MailServiceCommands, CheckConnectionAndVersionInfo) {
    auto c = client();
    EXPECT_TRUE(c->CheckConnection());
    std::string version = "old";
    EXPECT_TRUE(c->VersionInfo(version));
    const auto lines = splitCrLf(version);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "DEBUG_VERSION=False");
    EXPECT_EQ(lines[1], "LIBRARY_NAME=" + ModuleVersionInfo().LibraryName()) << version;
    EXPECT_EQ(lines.back().rfind("AS_XML=", 0), 0u) << version;
    for (const auto& line : lines) {
        EXPECT_NE(line.find('='), std::string::npos) << line;
        EXPECT_EQ(line.find_first_of("\r\n\t"), std::string::npos) << line;
    }
}

TEST_F(MailServiceCommands, RestoreLockAndNewMailsWorkOnTheRegistryOnly) {
    auto c = client();
    EXPECT_TRUE(c->BeginRestore(guid_));
    EXPECT_TRUE(c->BeginRestore(db_.name()));
    EXPECT_EQ(connection(guid_)->GetLockCount(), 2);
    EXPECT_TRUE(c->EndRestore(db_.name()));
    EXPECT_TRUE(c->EndRestore(guid_));
    EXPECT_TRUE(c->EndRestore(guid_));
    EXPECT_EQ(connection(guid_)->GetLockCount(), 0);

    // A database that cannot be opened (in the middle of a restore: here, not there at
    // all) is still locked and unlocked: no database connection is made.
    const std::string missing = (db_.folder() / "being-restored.fdb").string();
    EXPECT_TRUE(c->BeginRestore(missing));
    EXPECT_EQ(connection(missing)->GetLockCount(), 1);
    EXPECT_TRUE(c->EndRestore(missing));
    EXPECT_EQ(connection(missing)->GetLockCount(), 0);
    EXPECT_TRUE(c->NewMailsAvailableForSent(missing));
}

TEST_F(MailServiceCommands, GetCurrentStateGivesTheStateBits) {
    {
        auto settings = MailService_Common_Settings(false);
        settings->GetConnections().ItemByGUID(guid_)->SetState(0x30000);
        settings->Save();
    }
    auto c = client();
    EXPECT_EQ(c->GetCurrentState(guid_), 0x30000);
    EXPECT_EQ(c->GetCurrentState(db_.name()), 0x30000);
    EXPECT_EQ(c->GetCurrentState("*"), 0);
    EXPECT_EQ(c->GetCurrentState("unknown.fdb"), 0);
}

TEST_F(MailServiceCommands, ReceiveMailsAndBadBindingsRaiseTheServersMessage) {
    auto c = client();
    std::string status = "before";
    EXPECT_EQ(raisedMessage([&] { c->ReceiveMails(guid_, 1, status); }), "This function is not implemented yet!");
    EXPECT_EQ(status, "");
    const std::string guid = NewGuidText();
    EXPECT_EQ(raisedMessage([&] { c->CheckInbox(guid, 1, status); }), "Database registration failed (" + guid + ")!");
    // A new file name is registered with the defaults and stays registered although the
    // connection (server 127.0.0.1, nothing listening) fails.
    const std::string other = (db_.folder() / "other.fdb").string();
    EXPECT_FALSE(raisedMessage([&] { c->CheckOutbox(other, 1, status); }).empty());
    ASSERT_NE(connection(other), nullptr);
    EXPECT_EQ(connection(other)->GetServerName(), "127.0.0.1");
}

TEST_F(MailServiceCommands, AccountKeyThatNamesNoAccount) {
    auto c = client();
    std::string status;
    EXPECT_FALSE(c->CheckInbox(guid_, 4711, status));
    EXPECT_EQ(status, "Invalid AccountKey!");
    status.clear();
    EXPECT_FALSE(c->CheckOutbox(db_.name(), 4711, status));
    EXPECT_EQ(status, "Invalid AccountKey!");
}

TEST_F(MailServiceCommands, ConnectionSettingsTravelAsConnectionXml) {
    auto c = client();
    std::string xml = "unchanged";
    EXPECT_FALSE(c->GetConnectionSettings(NewGuidText(), xml));
    EXPECT_EQ(xml, "unchanged");
    ASSERT_TRUE(c->GetConnectionSettings(guid_, xml));
    EXPECT_EQ(NewConnectionItem(xml)->GetConnectionKey(), guid_);

    // A connection the server does not have: added, broker fields cleared, non-ASCII
    // name intact through the code-page edge.
    auto brokered = NewConnectionItem("");
    brokered->SetConnectionName("Zentrale M\xC3\xBCnchen \xE2\x82\xAC");
    brokered->SetDatabaseFileName("/srv/db/zentrale.fdb");
    brokered->SetBrokerServerName("broker.example");
    brokered->SetBrokerServerPort(3056);
    brokered->SetPassword("Geheim");
    EXPECT_TRUE(c->CheckConnectionSettings(brokered->GetXML()));
    auto added = connection(brokered->GetConnectionKey());
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->GetBrokerServerName(), "");
    EXPECT_EQ(added->GetBrokerServerPort(), 0);
    EXPECT_EQ(added->GetConnectionName(), "Zentrale M\xC3\xBCnchen \xE2\x82\xAC");
    EXPECT_EQ(added->GetPassword(), "Geheim");
    std::string back;
    ASSERT_TRUE(c->GetConnectionSettings(brokered->GetConnectionKey(), back));
    EXPECT_EQ(NewConnectionItem(back)->GetConnectionName(), "Zentrale M\xC3\xBCnchen \xE2\x82\xAC");

    // Known: Check changes nothing; Update copies the listed fields only.
    brokered->SetServerName("dbhost");
    EXPECT_TRUE(c->CheckConnectionSettings(brokered->GetXML()));
    EXPECT_EQ(connection(brokered->GetConnectionKey())->GetServerName(), "127.0.0.1");
    {
        auto settings = MailService_Common_Settings(false);
        auto item = settings->GetConnections().ItemByGUID(brokered->GetConnectionKey());
        item->SetLockCount(1);
        item->SetState(0x10000);
        settings->Save();
    }
    brokered->SetLockCount(0);
    brokered->SetSendIntervalMinutes(17);
    brokered->SetLastItemSent(99);
    EXPECT_TRUE(c->UpdateConnectionSettings(brokered->GetXML()));
    auto updated = connection(brokered->GetConnectionKey());
    EXPECT_EQ(updated->GetServerName(), "dbhost");
    EXPECT_EQ(updated->GetSendIntervalMinutes(), 17);
    EXPECT_EQ(updated->GetLastItemSent(), 99);
    EXPECT_EQ(updated->GetLockCount(), 1);  // a restore lock survives
    EXPECT_EQ(updated->GetState(), 0x10000);
    EXPECT_EQ(updated->GetBrokerServerName(), "");

    EXPECT_TRUE(c->DeleteConnectionSettings(brokered->GetConnectionKey()));
    EXPECT_EQ(connection(brokered->GetConnectionKey()), nullptr);
    EXPECT_FALSE(c->DeleteConnectionSettings(brokered->GetConnectionKey()));

    // XML the connection reader rejects: its error comes back as the exception.
    EXPECT_FALSE(raisedMessage([&] { c->UpdateConnectionSettings("<kein xml"); }).empty());
}

TEST_F(MailServiceCommands, ClientsAreServedInParallel) {
    // A request that the server holds (a silent peer) does not hold up another client.
    auto silent = raw();
    TFrameIO io(*silent);
    io.WriteSignature("");
    io.Flush();
    auto c = client();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(c->CheckConnection());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
