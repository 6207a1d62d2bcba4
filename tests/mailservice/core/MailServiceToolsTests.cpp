#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/IBDatabase.h"
#include "framework/db/DatabaseHelper.h"
#include "framework/db/TransactionHelper.h"
#include "mailservice/core/Exceptions.h"
#include "mailservice/core/MailServiceTools.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "platform/sync/NamedMutex.h"
#include "tests/mailservice/settings/common/SettingsTestUtil.h"
#include "tests/support/FirebirdDatabase.h"
#include "tests/support/Sandbox.h"

using namespace vexa;
using namespace vexa::test;
using Tools = TVexaMail_Service_Tools;

namespace {

class MailServiceToolsTest : public ::testing::Test {
  protected:
    Sandbox sandbox_;
};

int connectionCount() { return MailService_Common_Settings(true)->GetConnections().Count(); }

IConnectionItemPtr connection(const std::string& aName) {
    auto settings = MailService_Common_Settings(true);
    return settings->GetConnections().ItemByDatabaseName(aName);
}

}  // namespace

TEST_F(MailServiceToolsTest, RegisterDatabaseAddsAFileNameOnce) {
    EXPECT_TRUE(Tools::RegisterDatabase("/data/Vexa.fdb"));
    EXPECT_TRUE(Tools::RegisterDatabase("/DATA/vexa.FDB"));
    ASSERT_EQ(connectionCount(), 1);
    IConnectionItemPtr item = connection("/data/Vexa.fdb");
    EXPECT_EQ(item->GetServerName(), "127.0.0.1");
    EXPECT_EQ(item->GetSendIntervalMinutes(), 5);

    const std::string key = item->GetConnectionKey();
    std::string lower = key;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Case {
        std::string name;
        bool registered;
    };
    for (const Case& c : {Case{key, true}, Case{lower, false}, Case{"{11111111-2222-3333-4444-555555555555}", false}})
        EXPECT_EQ(Tools::RegisterDatabase(c.name), c.registered) << c.name;
    EXPECT_EQ(connectionCount(), 1);
    EXPECT_TRUE(Tools::NewMailsAvailableForSent("/other.fdb"));
    EXPECT_EQ(connectionCount(), 2);
}

TEST_F(MailServiceToolsTest, QueriesReadWithoutWriting) {
    EXPECT_FALSE(Tools::IsDatabaseRegistered("/data/Vexa.fdb"));
    EXPECT_EQ(Tools::MailServiceState("/data/Vexa.fdb"), 0);
    EXPECT_FALSE(machineKeyExists(kMailServiceKey));

    ASSERT_TRUE(Tools::RegisterDatabase("/data/Vexa.fdb"));
    {
        auto settings = MailService_Common_Settings(false);
        settings->GetConnections().Items(0)->SetState(0x30000);
    }
    EXPECT_TRUE(Tools::IsDatabaseRegistered("/DATA/VEXA.FDB"));
    EXPECT_EQ(Tools::MailServiceState("/data/Vexa.fdb"), 0x30000);
}

TEST_F(MailServiceToolsTest, RestoreLockCounts) {
    // The first begin registers the database.
    ASSERT_TRUE(Tools::DatabaseBeginRestore("/data/Vexa.fdb"));
    ASSERT_TRUE(Tools::DatabaseBeginRestore("/data/Vexa.fdb"));
    ASSERT_TRUE(Tools::DatabaseEndRestore("/data/Vexa.fdb"));
    EXPECT_EQ(connection("/data/Vexa.fdb")->GetLockCount(), 1);
    ASSERT_TRUE(Tools::DatabaseEndRestore("/data/Vexa.fdb"));
    ASSERT_TRUE(Tools::DatabaseEndRestore("/data/Vexa.fdb"));
    EXPECT_EQ(connection("/data/Vexa.fdb")->GetLockCount(), 0);

    // A key in lower-case digits is a GUID text but names no connection.
    const std::string lower = "{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}";
    EXPECT_FALSE(Tools::DatabaseBeginRestore(lower));
    EXPECT_FALSE(Tools::DatabaseEndRestore(lower));
    EXPECT_EQ(connectionCount(), 1);
}

TEST_F(MailServiceToolsTest, RestoreMutexName) {
    const std::string name = Tools::RestoreMutexName("{0a1b2c3d-4E5F-6071-8293-A4B5C6D7E8F9}");
    EXPECT_EQ(name, "Global\\_0A1B2C3D_4E5F_6071_8293_A4B5C6D7E8F9_");
    EXPECT_EQ(name.size(), 7u + 38u);
}

// Three processes count up at once, the first calls registering the database: the
// count is exact only when the registration adds one connection and every read, change
// and save of the count happens under the connection's mutex.
TEST_F(MailServiceToolsTest, RestoreLockIsExactAcrossProcesses) {
    auto begin = [] {
        for (int i = 0; i < 10; ++i)
            if (!Tools::DatabaseBeginRestore("/data/Vexa.fdb")) throw std::runtime_error("refused");
    };
    ForkedChild a(begin);
    ForkedChild b(begin);
    begin();
    ASSERT_EQ(a.wait(), 0);
    ASSERT_EQ(b.wait(), 0);
    EXPECT_EQ(connectionCount(), 1);
    EXPECT_EQ(connection("/data/Vexa.fdb")->GetLockCount(), 30);
}

TEST_F(MailServiceToolsTest, BusyMutexWaitsAndTellsOnce) {
    ASSERT_TRUE(Tools::RegisterDatabase("/data/Vexa.fdb"));
    // The child is forked before this process holds the mutex: a forked copy of the
    // holding thread would count as its owner.
    Signal held_signal;
    Signal told_signal;
    ForkedChild child([&] {
        held_signal.wait();
        int told = 0;
        TMutexHandle mine;
        bool childOwner = true;
        // Told that the mutex is busy: the parent may release it now, not earlier.
        if (!Tools::GetMutexHandle("/data/Vexa.fdb", mine, childOwner, [&] {
                ++told;
                told_signal.post();
            }))
            throw std::runtime_error("not acquired");
        if (told != 1 || childOwner) throw std::runtime_error("told " + std::to_string(told));
        Tools::ReleaseMutexHandle(mine, childOwner);
    });
    TMutexHandle held;
    bool owner = false;
    ASSERT_TRUE(Tools::GetMutexHandle("/data/Vexa.fdb", held, owner));
    EXPECT_TRUE(owner);
    ASSERT_TRUE(held && held->Held());
    held_signal.post();

    ASSERT_NO_THROW(told_signal.wait()) << "the child was not told that the mutex is busy";
    EXPECT_TRUE(child.running()) << "the child did not wait for the mutex";
    Tools::ReleaseMutexHandle(held, owner);
    EXPECT_FALSE(held);
    EXPECT_EQ(child.wait(std::chrono::seconds(10)), 0);
}

TEST_F(MailServiceToolsTest, MutexOfADeadHolderIsTakenOver) {
    ASSERT_TRUE(Tools::RegisterDatabase("/data/Vexa.fdb"));
    Signal holding;
    ForkedChild child([&] {
        TMutexHandle mine;
        bool owner = false;
        Tools::GetMutexHandle("/data/Vexa.fdb", mine, owner);
        holding.post();
        ::_exit(0);  // dies holding it
    });
    holding.wait();
    ASSERT_EQ(child.wait(), 0);
    ASSERT_TRUE(Tools::DatabaseBeginRestore("/data/Vexa.fdb"));
    // Released after the take-over: another process gets it at once.
    ForkedChild next([] {
        if (!Tools::DatabaseBeginRestore("/data/Vexa.fdb")) throw std::runtime_error("refused");
    });
    ASSERT_EQ(next.wait(std::chrono::seconds(10)), 0);
    EXPECT_EQ(connection("/data/Vexa.fdb")->GetLockCount(), 2);
}

TEST_F(MailServiceToolsTest, MutexThatCannotBeMadeRaisesAndLeavesTheCountAlone) {
    ASSERT_TRUE(Tools::RegisterDatabase("/data/Vexa.fdb"));
    const std::string key = connection("/data/Vexa.fdb")->GetConnectionKey();
    // A folder where the lock file belongs: the mutex cannot be opened.
    std::filesystem::create_directories(platform::NamedMutex::LockFileFor(Tools::RestoreMutexName(key)));
    EXPECT_THROW(Tools::DatabaseBeginRestore("/data/Vexa.fdb"), EVexaMailService);
    EXPECT_EQ(connection("/data/Vexa.fdb")->GetLockCount(), 0);
}

TEST_F(MailServiceToolsTest, RegisteredDatabaseOpensThroughItsConnection) {
    FirebirdTestDatabase database;
    ASSERT_TRUE(Tools::RegisterDatabase(database.name()));
    ASSERT_TRUE(Tools::IsDatabaseRegistered(database.name()));
    IConnectionItemPtr item = connection(database.name());
    {
        auto settings = MailService_Common_Settings(false);
        settings->GetConnections().ItemByDatabaseName(database.name())->SetServerName("");  // embedded
    }
    item = connection(database.name());

    TIBDatabase db;
    db.SetDatabaseName(TIBDatabase::DatabaseNameFor(item->GetServerName(), item->GetDatabaseFileName()));
    db.Params() = {std::string("user_name=") + FirebirdTestDatabase::kUser};
    db.SetLoginPrompt(false);
    db.Open();
    auto transaction = TDatabaseHelper::NewTransaction(db, true);
    EXPECT_EQ(transaction
                  ->SelectValue("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?",
                                {std::string("VEXA$E_SHIPPING_ITEMS")})
                  .AsInt64(),
              1);
    transaction->Commit();
    db.Close();
}

TEST(MailServiceToolsLog, PasswordLinesAreMasked) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Password: secret", "Password: ******"},
        {"Password:x", "Password: ******"},
        {"Password:", "Password:"},
        {"password: secret", "password: secret"},
        {"SocksProxyPassword: secret", "SocksProxyPassword: ******"},
        {"SocksProxyPassword:", "SocksProxyPassword:"},
        {"socksproxypassword: secret", "socksproxypassword: secret"},
        {"User: Password: x", "User: Password: x"},
    };
    std::vector<std::string> lines;
    for (const Case& c : cases) lines.push_back(c.in);
    Tools::LogDataFixPasswordVisibility(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].out) << cases[i].in;

    EXPECT_EQ(Tools::LogDataFixPasswordVisibility(std::string("AUTH\nPassword: a\r\nok")),
              "AUTH\r\nPassword: ******\r\nok\r\n");
    EXPECT_EQ(Tools::LogDataFixPasswordVisibility(std::string()), "");
}

// A handle that goes without ReleaseMutexHandle (a failure on the way) frees the mutex.
TEST_F(MailServiceToolsTest, DroppedHandleReleasesTheMutex) {
    ASSERT_TRUE(Tools::RegisterDatabase("/data/Vexa.fdb"));
    const std::string name = Tools::RestoreMutexName(connection("/data/Vexa.fdb")->GetConnectionKey());
    {
        TMutexHandle held;
        bool owner = false;
        ASSERT_TRUE(Tools::GetMutexHandle("/data/Vexa.fdb", held, owner));
    }
    platform::WaitResult result = platform::WaitResult::Failed;
    std::thread other([&] {
        platform::NamedMutex mutex(name);
        result = mutex.Wait(0);
        if (result == platform::WaitResult::Signaled) mutex.Release();
    });
    other.join();
    EXPECT_EQ(result, platform::WaitResult::Signaled);
}
