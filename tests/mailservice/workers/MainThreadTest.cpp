// The worker gate, the main threads' worker table and the running bits, with real
// databases and the registry sandbox.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "mailservice/workers/MailServiceMainThreads.h"
#include "mailservice/workers/ReceiveWorkerThread.h"
#include "mailservice/workers/SendWorkerThread.h"
#include "mailservice/settings/ConnectionLockCount.h"
#include "mailservice/settings/RestingTime.h"
#include "tests/mailservice/workers/WorkerTestSupport.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/ScriptedSmtpServer.h"

namespace vexa {
namespace {

using Main = TVEXA_MailService_SendAndReceive_MainThread;

std::shared_ptr<Main> sendMainThread(platform::Service* service) { return NewSendMainThread(service); }

class Workers : public ::testing::Test {
  protected:
    void SetUp() override {
        auto settings = MailService_Common_Settings(false);
        settings->SetMainThreadIntervalMSec(100);
        settings->Save();
    }
    test::Sandbox sandbox_;
    test::TestService service_;
};

TEST_F(Workers, TheGateFollowsTheConnectionAndTheDatabaseSwitch) {
    test::FirebirdTestDatabase file;
    const TGUID guid = test::registerConnection(file.name());
    // Another connection naming the database, as the main thread tells the worker.
    const TGUID other = test::registerConnection(file.name());
    auto worker = std::make_shared<TVEXA_MailService_Send_WorkerThread>(&service_, guid);
    worker->SetDatabaseSiblings({other});
    EXPECT_TRUE(worker->CanExecute());

    struct Case {
        const char* what;
        bool onOther;  // the change is made to the other connection of the database
        std::function<void(IConnectionItem&)> change;
        bool open;
    };
    const std::vector<Case> cases = {
        {"restore lock", false, [](IConnectionItem& c) { c.SetLockCount(1); }, false},
        {"unlocked", false, [](IConnectionItem& c) { c.SetLockCount(0); }, true},
        {"broker name without port", false, [](IConnectionItem& c) { c.SetBrokerServerName("broker"); }, true},
        {"broker name and port", false, [](IConnectionItem& c) { c.SetBrokerServerPort(4711); }, false},
        {"no broker", false, [](IConnectionItem& c) { c.SetBrokerServerName(""); }, true},
        {"resting all day", false,
         [](IConnectionItem& c) {
             auto period = c.GetRestingPeriods().AddItem();
             period->SetDays(0xFF);
             period->SetStartTime(0);
             period->SetEndTime(0);
         },
         false},
        {"not resting", false, [](IConnectionItem& c) { c.GetRestingPeriods().Clear(); }, true},
        {"restore lock on the other connection", true, [](IConnectionItem& c) { c.SetLockCount(1); }, false},
        {"the other unlocked", true, [](IConnectionItem& c) { c.SetLockCount(0); }, true},
        {"broker on the other connection", true,
         [](IConnectionItem& c) {
             c.SetBrokerServerName("broker");
             c.SetBrokerServerPort(4711);
         },
         false},
        {"no broker on the other", true, [](IConnectionItem& c) { c.SetBrokerServerName(""); }, true},
        {"the other resting all day (its own affair)", true,
         [](IConnectionItem& c) {
             auto period = c.GetRestingPeriods().AddItem();
             period->SetDays(0xFF);
             period->SetStartTime(0);
             period->SetEndTime(0);
         },
         true},
    };
    for (const auto& c : cases) {
        test::changeConnection(c.onOther ? other : guid, c.change);
        EXPECT_EQ(worker->CanExecute(), c.open) << c.what;
    }

    // The database's switch: off, NULL, missing (one warning while it stays closed), on.
    file.isql("UPDATE VEXA$DBINFO SET V_BOOLEAN = FALSE WHERE PROPERTY = 'use_mailservice'; COMMIT;");
    EXPECT_FALSE(worker->CanExecute());
    file.isql("UPDATE VEXA$DBINFO SET V_BOOLEAN = NULL WHERE PROPERTY = 'use_mailservice'; COMMIT;");
    EXPECT_FALSE(worker->CanExecute());
    file.isql("DELETE FROM VEXA$DBINFO WHERE PROPERTY = 'use_mailservice'; COMMIT;");
    EXPECT_FALSE(worker->CanExecute());
    EXPECT_EQ(test::logLines(sandbox_, {"gate stays closed"}).size(), 1u);
    file.isql("INSERT INTO VEXA$DBINFO (PROPERTY, V_BOOLEAN) VALUES ('use_mailservice', TRUE); COMMIT;");
    EXPECT_TRUE(worker->CanExecute());

    // A connection that is gone keeps the gate closed.
    {
        auto settings = MailService_Common_Settings(false);
        settings->GetConnections().DeleteConnection(settings->GetConnections().ItemByGUID(guid));
        settings->Save();
    }
    EXPECT_FALSE(worker->CanExecute());
}

TEST_F(Workers, TheMainThreadServesEachConnectionOnceAndStopsWithinItsBound) {
    test::FirebirdTestDatabase first, second;
    const TGUID a = test::registerConnection(first.name(), 1);
    const TGUID b = test::registerConnection(second.name(), 1);
    // The process's first attach starts the embedded engine (seconds on a loaded machine),
    // and a worker inside an attach cannot stop: that cost is paid here, not in the bound.
    test::TestDb(first.name()).close();
    auto main = sendMainThread(&service_);
    auto receiving = NewReceiveMainThread(&service_);
    main->Start();
    receiving->Start();

    auto bit = [](const TGUID& g) { return test::readConnection(g)->GetState() & ConnectionStateSendWorker; };
    auto receiveBit = [](const TGUID& g) {
        return test::readConnection(g)->GetState() & ConnectionStateReceiveWorker;
    };
    ASSERT_TRUE(test::waitUntil([&] {
        return main->WorkerThreads().Count() == 2 && receiving->WorkerThreads().Count() == 2 && bit(a) && bit(b) &&
               receiveBit(a) && receiveBit(b);
    }));
    EXPECT_TRUE(MailService_Common_Settings(true)->GetMailServiceRunning());
    EXPECT_EQ(test::logLines(sandbox_, {"starting thread for connection id"}).size(), 4u);

    // A restore lock takes the connection out: its worker ends and its bit goes.
    test::changeConnection(a, [](IConnectionItem& c) { c.SetLockCount(1); });
    EXPECT_TRUE(test::waitUntil([&] { return main->WorkerThreads().Count() == 1 && !bit(a); }));

    EXPECT_TRUE(main->Stop(std::chrono::seconds(10)));
    EXPECT_TRUE(receiving->Stop(std::chrono::seconds(10)));
    EXPECT_EQ(bit(b), 0);
    EXPECT_EQ(receiveBit(b), 0);
    EXPECT_FALSE(MailService_Common_Settings(true)->GetMailServiceRunning());
    // Once per main thread that had workers.
    EXPECT_EQ(test::logLines(sandbox_, {"terminating all running threads"}).size(), 2u);
}

// The subject of every mail the sink took, with how often it came.
std::map<std::string, int> deliveredSubjects(const test::ScriptedSmtpServer& aSmtp) {
    std::map<std::string, int> delivered;
    for (const auto& data : aSmtp.dataPhases()) {
        const auto at = data.find("Subject: ") + 9;
        ++delivered[data.substr(at, data.find("\r\n", at) - at)];
    }
    return delivered;
}

// What a connection names: its server and file, and whether it gives the right password
// (a server checks it; the embedded engine does not).
struct Naming {
    std::string server, file;
    bool rightPassword = true;
};
struct Place {
    std::string file, folder, leaf, server;
    std::string link;  // a link beside the file into a folder beside the second database
};

struct SameDatabaseRow {
    const char* what;
    int mails;
    bool throughServer;
    std::function<std::vector<Naming>(const Place&)> connections;  // in list order
    std::size_t sender;                                            // the connection that sends
    std::size_t workers;   // running once all is sent (a connection of another database has one)
    std::size_t warnings;  // the send main thread's warnings naming both
    // When tries is not 0, the file is away while the connections try it in turn, tries
    // workers in all, and ten passes more, in which the keeper's worker alone tries; it is
    // given a wrong password before the file is back when keeperRefused.
    std::size_t tries = 0;
    std::size_t keeper = 0;
    bool keeperRefused = false;
    // A second database, with mails of its own, which the second connection names (through
    // the link): both connections send.
    bool secondDatabase = false;
};

void PrintTo(const SameDatabaseRow& aRow, std::ostream* aStream) { *aStream << aRow.what; }

class TwoConnections : public Workers, public ::testing::WithParamInterface<SameDatabaseRow> {};

// Two connections naming one database (as the attach reads the names) get one send
// worker: every mail goes once, and one warning names both however many passes see
// them; a connection whose attach fails leaves the database to the other, and a database
// that none can open stays with one of them, without new workers or entries pass after
// pass.
TEST_P(TwoConnections, OnOneDatabaseSendEachMailOnce) {
    const SameDatabaseRow& row = GetParam();
    test::ScriptedSmtpServer smtp({});
    test::FirebirdTestDatabase file;
    std::unique_ptr<test::FirebirdServer> server;
    if (row.throughServer) server = std::make_unique<test::FirebirdServer>();
    const std::string folder = file.folder().string();
    const std::string leaf = file.path().filename().string();
    const Place place{folder + "/" + leaf, folder, leaf, server ? server->server() : std::string(),
                      folder + "/link"};
    const std::string password = server ? server->sysdbaPassword() : std::string();
    auto queue = [&](test::TestDb& db, const std::string& aSubject) {
        db.exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (1, ?)",
                {std::string(test::kSmtpParameterSet)});
        test::addSendAccount(db, 10, "127.0.0.1", smtp.port());
        for (int i = 0; i < row.mails; ++i) test::queueMail(db, 10, test::mailText(aSubject + std::to_string(i)));
    };
    const std::string dbName = TIBDatabase::DatabaseNameFor(place.server, place.file);
    auto db = std::make_unique<test::TestDb>(dbName, password);
    queue(*db, "mail ");
    // "<folder>/link/../vexa.fdb" is the second database: the link points into a folder
    // beside it.
    std::unique_ptr<test::FirebirdTestDatabase> second;
    std::unique_ptr<test::TestDb> secondDb;
    if (row.secondDatabase) {
        second = std::make_unique<test::FirebirdTestDatabase>();
        std::filesystem::create_directory(second->folder() / "sub");
        std::filesystem::create_directory_symlink(second->folder() / "sub", place.link);
        secondDb = std::make_unique<test::TestDb>(second->name());
        queue(*secondDb, "other ");
    }
    const std::filesystem::path away = file.path().string() + ".away";
    if (row.tries != 0) {
        db.reset();
        std::filesystem::rename(file.path(), away);
    }
    // Connections are listed in the order of their keys (the GUIDs' texts): the row's
    // names go to them in that order.
    const std::vector<Naming> names = row.connections(place);
    std::vector<TGUID> guids;
    for (std::size_t i = 0; i < names.size(); ++i) guids.push_back(test::registerConnection(place.file, 0));
    std::sort(guids.begin(), guids.end(),
              [](const TGUID& a, const TGUID& b) { return GuidToString(a) < GuidToString(b); });
    for (std::size_t i = 0; i < names.size(); ++i)
        test::changeConnection(guids[i], [&](IConnectionItem& c) {
            c.SetDatabaseFileName(names[i].file);
            c.SetServerName(names[i].server);
            c.SetPassword(names[i].rightPassword ? password : "wrong");
        });
    auto main = sendMainThread(&service_);
    main->Start();

    if (row.tries != 0) {
        // Each connection tries in turn (its worker's start and one warning), until the
        // keeper's worker has tried.
        auto entries = [&](const std::string& aText, const TGUID& aGUID) {
            return test::logLines(sandbox_, {aText, GuidToString(aGUID)}).size();
        };
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const auto worker = main->WorkerThreads().Find(guids[row.keeper]);
                return entries("The worker's gate stays closed", guids[0]) >= 1 &&
                       entries("The worker's gate stays closed", guids[1]) >= 1 &&
                       main->WorkerThreads().Count() == 1 && worker && worker->AttachFailed();
            },
            std::chrono::seconds(60)))
            << sandbox_.eventLog();
        // It keeps the database: ten passes more start no worker and write nothing but the
        // keeper's own tries.
        const std::vector<TGUID> keeper{guids[row.keeper]};
        const TGUID other = guids[1 - row.keeper];
        auto counts = [&] {
            return std::vector<std::size_t>{
                test::logLines(sandbox_, {"starting thread for connection id"}).size(),
                test::logLines(sandbox_, {"The worker's gate stays closed"}).size(),
                test::logLines(sandbox_, {"names the same database"}).size(),
                entries("UseTransaction", other)};
        };
        const auto firstRound = counts();
        EXPECT_EQ(firstRound[0], row.tries) << sandbox_.eventLog();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(counts(), firstRound) << sandbox_.eventLog();
        EXPECT_EQ(main->WorkerThreads().Keys(), keeper);
        if (row.keeperRefused)
            test::changeConnection(keeper[0], [&](IConnectionItem& c) { c.SetPassword("wrong"); });
        std::filesystem::rename(away, file.path());
        db = std::make_unique<test::TestDb>(dbName, password);
    }

    auto unsent = [](test::TestDb& aDb) {
        return aDb.value("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS WHERE STATUS <> 6").AsInt64();
    };
    const bool allSent = test::waitUntil([&] { return unsent(*db) == 0 && (!secondDb || unsent(*secondDb) == 0); },
                                         std::chrono::seconds(120), std::chrono::milliseconds(50));
    // A few more passes of the main thread, which must neither start a second worker nor
    // warn again.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(main->WorkerThreads().Count(), row.workers);
    EXPECT_TRUE(main->WorkerThreads().Contains(guids[row.sender]));
    EXPECT_TRUE(main->Stop(std::chrono::seconds(20)));
    ASSERT_TRUE(allSent) << sandbox_.eventLog();

    const auto delivered = deliveredSubjects(smtp);
    EXPECT_EQ(delivered.size(), static_cast<std::size_t>(row.mails) * (row.secondDatabase ? 2 : 1));
    for (const auto& [subject, count] : delivered) EXPECT_EQ(count, 1) << subject;
    for (std::size_t i = 0; i < guids.size(); ++i)
        EXPECT_EQ(test::readConnection(guids[i])->GetLastItemSent() != 0, i == row.sender || row.secondDatabase)
            << "connection " << i;
    EXPECT_EQ(test::logLines(sandbox_, {"names the same database", GuidToString(guids[0]), GuidToString(guids[1])})
                  .size(),
              row.warnings)
        << sandbox_.eventLog();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TwoConnections,
    ::testing::Values(
        SameDatabaseRow{"OneNameTwice", 200, false,
                        [](const Place& p) { return std::vector<Naming>{{"", p.file}, {"", p.file}}; }, 0, 1, 1},
        SameDatabaseRow{"TwoSpellingsOfOneFile", 50, false,
                        [](const Place& p) {
                            return std::vector<Naming>{{"", p.folder + "/./" + p.leaf}, {"", p.file}};
                        },
                        0, 1, 1},
        // A server " " is another host to the attach: not the same database, and the
        // connection that names it cannot keep the other from its mails.
        SameDatabaseRow{"ABlankServerIsAnotherDatabase", 50, false,
                        [](const Place& p) { return std::vector<Naming>{{" ", p.file + " "}, {"", p.file}}; }, 1,
                        2, 0},
        // The first listed cannot attach (its password is refused) and hands the
        // database over: one warning while it held it, one after.
        SameDatabaseRow{"AFailedAttachHandsTheDatabaseOver", 50, true,
                        [](const Place& p) {
                            return std::vector<Naming>{{p.server, p.file, false}, {p.server, p.file}};
                        },
                        1, 1, 2},
        // The file is away: each connection tries once, the last keeps it; back, it sends.
        SameDatabaseRow{"AMissingFileStaysWithTheLastToTry", 50, true,
                        [](const Place& p) {
                            return std::vector<Naming>{{p.server, p.file}, {p.server, p.folder + "/./" + p.leaf}};
                        },
                        1, 1, 2, 2, 1},
        // The keeper's password is refused once the file is back: the other one serves it.
        SameDatabaseRow{"AKeeperRefusedHandsTheDatabaseOn", 50, true,
                        [](const Place& p) {
                            return std::vector<Naming>{{p.server, p.file}, {p.server, p.folder + "/./" + p.leaf}};
                        },
                        0, 1, 3, 2, 1, true},
        // The last to try is refused its login from the start: it hands the away database
        // back to the one that failed for the file (a third start), which keeps it.
        SameDatabaseRow{"ARefusedLoginDoesNotKeepAMissingFile", 50, true,
                        [](const Place& p) {
                            return std::vector<Naming>{{p.server, p.file}, {p.server, p.file, false}};
                        },
                        0, 1, 3, 3, 0},
        // "<folder>/link/../vexa.fdb" is the file beside the link's target, another
        // database than "<folder>/vexa.fdb" though the two are one path spelt plainly.
        SameDatabaseRow{"ALinkAndDotDotAreAnotherDatabase", 50, false,
                        [](const Place& p) {
                            return std::vector<Naming>{{"", p.file}, {"", p.link + "/../" + p.leaf}};
                        },
                        0, 2, 0, 0, 0, false, true}),
    [](const ::testing::TestParamInfo<SameDatabaseRow>& info) { return std::string(info.param.what); });

// Two connections on one database, a slow sink: a restore lock on either of them (the one
// served or the other) stops the database's worker after the mail in hand and starts no
// other until the lock is gone; then the rest goes, every mail once.
class RestoreLock : public Workers, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RestoreLock, OnAnyConnectionOfADatabaseHoldsItsMailsUntilItIsGone) {
    constexpr int kMails = 40;
    constexpr std::size_t kHeldAt = 5;  // the sink holds its reply to this mail's content
    std::mutex lock;
    std::condition_variable changed;
    std::size_t contents = 0;
    bool holding = false, released = false;
    test::ScriptedSmtpServer smtp({.answer = [&](const std::string& command) -> std::string {
        if (command != ".") return {};
        std::unique_lock<std::mutex> guard(lock);
        if (++contents == kHeldAt) {
            holding = true;
            changed.notify_all();
            // Bounded: a test that fails before it releases the sink still ends.
            changed.wait_for(guard, std::chrono::seconds(60), [&] { return released; });
        }
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return {};
    }});
    auto release = [&] {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    };
    test::FirebirdTestDatabase file;
    test::TestDb db(file.name());
    db.exec("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (1, ?)",
            {std::string(test::kSmtpParameterSet)});
    test::addSendAccount(db, 10, "127.0.0.1", smtp.port());
    for (int i = 0; i < kMails; ++i) test::queueMail(db, 10, test::mailText("mail " + std::to_string(i)));
    const std::vector<TGUID> guids{test::registerConnection(file.name(), 0), test::registerConnection(file.name(), 0)};
    auto main = sendMainThread(&service_);
    main->Start();
    auto sendBits = [&] {
        int bits = 0;
        for (const TGUID& g : guids) bits += (test::readConnection(g)->GetState() & ConnectionStateSendWorker) != 0;
        return bits;
    };

    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return holding; })) << sandbox_.eventLog();
    }
    const auto servedNow = main->WorkerThreads().Keys();
    ASSERT_EQ(servedNow.size(), 1u);
    const TGUID locked = GetParam() == 0 ? servedNow[0] : (servedNow[0] == guids[0] ? guids[1] : guids[0]);
    // The restore command's own change (by GUID).
    ASSERT_TRUE(ChangeConnectionLockCount(GuidToString(locked), 1));
    const bool workerGone = test::waitUntil([&] { return main->WorkerThreads().Count() == 0; });
    release();
    ASSERT_TRUE(workerGone) << "the database's worker still runs under the lock";
    // The worker ends with the mail in hand; no worker of the database runs meanwhile.
    ASSERT_TRUE(test::waitUntil([&] { return sendBits() == 0; }, std::chrono::seconds(60)));
    const std::size_t atLock = smtp.dataPhases().size();
    EXPECT_EQ(atLock, kHeldAt);
    // Many passes of the main thread (100 ms apart) under the lock.
    const auto window = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < window) {
        EXPECT_EQ(main->WorkerThreads().Count(), 0u);
        if (main->WorkerThreads().Count() != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(smtp.dataPhases().size(), atLock) << "mails went out under the lock";

    ASSERT_TRUE(ChangeConnectionLockCount(GuidToString(locked), -1));
    const bool allSent = test::waitUntil(
        [&] { return db.value("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS WHERE STATUS <> 6").AsInt64() == 0; },
        std::chrono::seconds(120), std::chrono::milliseconds(50));
    EXPECT_TRUE(main->Stop(std::chrono::seconds(20)));
    ASSERT_TRUE(allSent) << sandbox_.eventLog();
    const auto delivered = deliveredSubjects(smtp);
    EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kMails));
    for (const auto& [subject, count] : delivered) EXPECT_EQ(count, 1) << subject;
}

INSTANTIATE_TEST_SUITE_P(Rows, RestoreLock, ::testing::Values(0u, 1u),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(info.param == 0 ? "OnTheServedConnection" : "OnTheOtherConnection");
                         });

// A worker whose cycle runs on for a while after a terminate request, as a worker does
// with the mail in hand.
class SlowWorker : public TVEXA_MailService_SendAndReceive_CustomWorkerThread {
  public:
    using TVEXA_MailService_SendAndReceive_CustomWorkerThread::TVEXA_MailService_SendAndReceive_CustomWorkerThread;
    std::string ClassName() const override { return "SlowWorker"; }

  protected:
    void InternalExecute() override { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }
};

TEST_F(Workers, StopWaitsForWorkersRemovedBeforeAsWell) {
    test::FirebirdTestDatabase file;
    const TGUID guid = test::registerConnection(file.name(), 1);
    std::mutex lock;
    std::vector<TVEXA_MailService_WorkerThreadPtr> created;
    auto main = std::make_shared<Main>(&service_, "SlowWorker", [&](platform::Service* aService, const TGUID& aGUID) {
        auto worker = std::make_shared<SlowWorker>(aService, aGUID);
        std::lock_guard<std::mutex> guard(lock);
        created.push_back(worker);
        return worker;
    });
    main->Start();
    ASSERT_TRUE(test::waitUntil([&] { return main->WorkerThreads().Count() == 1; }));
    // The connection leaves: its worker is terminated mid-cycle and leaves the table.
    test::changeConnection(guid, [](IConnectionItem& c) { c.SetLockCount(1); });
    ASSERT_TRUE(test::waitUntil([&] { return main->WorkerThreads().Count() == 0; }));

    EXPECT_TRUE(main->Stop(std::chrono::seconds(10)));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_FALSE(created.empty());
    for (const auto& worker : created) EXPECT_TRUE(worker->Finished());
}

TEST_F(Workers, AWorkerWhoseCycleFailsLeavesTheTableAndIsReplaced) {
    test::FirebirdTestDatabase file;
    file.isql("DROP TABLE VEXA$EMAIL_ACCOUNT_DOMAINS; COMMIT;");  // the account query cannot run
    const TGUID guid = test::registerConnection(file.name(), 0);
    auto main = sendMainThread(&service_);
    main->Start();
    EXPECT_TRUE(test::waitUntil(
        [&] { return test::logLines(sandbox_, {"starting thread for connection id"}).size() >= 2; }));
    EXPECT_FALSE(test::logLines(sandbox_, {"Exception raised in TVEXA_MailService_Send_WorkerThread.InternalExecute"})
                     .empty());
    EXPECT_TRUE(main->Stop(std::chrono::seconds(10)));
    EXPECT_EQ(test::readConnection(guid)->GetState() & ConnectionStateSendWorker, 0);
}

// A thread whose gate the test opens and closes; it counts the gate's tests and its cycles.
class GatedThread : public TVexa_MailService_CustomThread {
  public:
    using TVexa_MailService_CustomThread::TVexa_MailService_CustomThread;
    std::atomic<bool> open{false};
    std::atomic<int> tests{0}, cycles{0};

  protected:
    std::int64_t GetInterval() override { return 0; }
    bool CanExecute() override {
        ++tests;
        return open && !Terminated();
    }
    void InternalExecute() override { ++cycles; }
};

TEST_F(Workers, WithIntervalZeroCyclesWithWorkFollowAtOnceAndAClosedGateWaitsOneStep) {
    auto thread = std::make_shared<GatedThread>(&service_);
    thread->open = true;
    thread->Start();
    // A pause of one step per cycle would take ten seconds for these.
    EXPECT_TRUE(test::waitUntil([&] { return thread->cycles >= 20; }, std::chrono::seconds(5)));

    thread->open = false;
    const int before = thread->tests;
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int tests = thread->tests - before;
    const auto window = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // One test per 500 ms step, the one in progress and the first closed one besides.
    EXPECT_LE(tests, window.count() / 500 + 2) << "gate tests in " << window.count() << " ms";
    thread->Terminate();
    EXPECT_TRUE(thread->WaitFor(std::chrono::seconds(5)));
}

double processCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

TEST_F(Workers, WorkersWithIntervalZeroInAnAllDayRestPeriodUseAlmostNoCpu) {
    test::FirebirdTestDatabase file;
    const TGUID guid = test::registerConnection(file.name(), 0);
    test::changeConnection(guid, [](IConnectionItem& c) {
        auto period = c.GetRestingPeriods().AddItem();
        period->SetDays(0xFF);
        period->SetStartTime(0);
        period->SetEndTime(0);
    });
    const std::vector<TVEXA_MailService_WorkerThreadPtr> workers{
        std::make_shared<TVEXA_MailService_Send_WorkerThread>(&service_, guid),
        std::make_shared<TVEXA_MailService_Receive_WorkerThread>(&service_, guid)};
    for (const auto& worker : workers) worker->Start();
    ASSERT_TRUE(test::waitUntil([&] {
        return (test::readConnection(guid)->GetState() & (ConnectionStateSendWorker | ConnectionStateReceiveWorker)) ==
               (ConnectionStateSendWorker | ConnectionStateReceiveWorker);
    }));
    const double cpuBefore = processCpuMs();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpuMs = processCpuMs() - cpuBefore;
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Spinning on the closed gate, either worker alone would take most of a core.
    EXPECT_LT(cpuMs, wallMs * 0.15) << cpuMs << " ms CPU in " << wallMs << " ms";
    std::printf("two resting workers: %.1f ms CPU in %.0f ms (%.2f %% of a core)\n", cpuMs, wallMs,
                100.0 * cpuMs / wallMs);
    for (const auto& worker : workers) {
        worker->Terminate();
        EXPECT_TRUE(worker->WaitFor(std::chrono::seconds(5)));
    }
}

}  // namespace
}  // namespace vexa
