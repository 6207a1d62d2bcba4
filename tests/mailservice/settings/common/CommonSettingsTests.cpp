/*
 * Checks how the common settings and their connections travel between memory and the registry.
 * Each test gets its own Sandbox, writes through a settings object or straight into the keys, and
 * then looks through a fresh object or at the raw values. The inner blocks matter: a writable
 * object saves its changes when it is released, so the closing brace is the write, while an object
 * made with true does not save its values. Later tests let two objects or two processes overlap
 * and check that a save carries only its own changes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/core/Guid.h"
#include "framework/registry/RegistryHelper.h"
#include "mailservice/settings/CommonSettings.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/mailservice/settings/common/SettingsTestUtil.h"
#include "tests/support/Sandbox.h"

using namespace vexa;
using namespace vexa::test;
using platform::Registry;
using platform::RegType;

namespace {

const std::string kKeyA = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
const std::string kKeyB = "{11111111-2222-3333-4444-555555555555}";

std::string connectionPath(const std::string& aKey) { return kConnectionsKey + "\\" + aKey; }

// A connection saved by a writable settings object, with two resting periods.
std::string saveConnection(const std::string& aDatabase, std::int64_t aState = 0) {
    // There is no explicit save: the object writes the connection when it is released at the
    // return, after the key has been copied into the result.
    auto settings = MailService_Common_Settings(false);
    IConnectionItemPtr item = settings->GetConnections().AddItem();
    item->SetDatabaseFileName(aDatabase);
    item->SetState(aState);
    // The two day values differ so that a test can tell which period is left: after Delete(0) the
    // list must be exactly {96}.
    for (std::uint8_t days : {std::uint8_t{31}, std::uint8_t{96}}) {
        auto period = item->GetRestingPeriods().AddItem();
        period->SetDays(days);
        period->SetStartTime(0.25);
        period->SetEndTime(0.75);
    }
    return item->GetConnectionKey();
}

// Keeps the order of the list, so comparing the result checks the sequence of the periods as well
// as their content.
std::vector<std::uint8_t> storedPeriodDays(const IConnectionItem& aItem) {
    std::vector<std::uint8_t> days;
    for (const auto& period : aItem.GetRestingPeriods()) days.push_back(period->GetDays());
    return days;
}

// GoogleTest builds a new fixture for each test, so no test sees another's registry. Settings
// objects local to a test body are released before sandbox_ is destroyed, and their last save
// still finds the sandbox in place.
class CommonSettingsTest : public ::testing::Test {
  protected:
    Sandbox sandbox_;
};

}  // namespace

// No setter is called, so everything found afterwards was written by the release as a default. The
// types are checked beside the values because a default of the right value but the wrong width
// would otherwise pass.
TEST_F(CommonSettingsTest, FirstWritableObjectCreatesTheDefaults) {
    { auto settings = MailService_Common_Settings(false); }
    Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
    ASSERT_TRUE(reg.OpenKeyReadOnly(kCommonKey));
    EXPECT_EQ(reg.GetDataType("ConnectionTimeout"), RegType::DWord);
    EXPECT_EQ(reg.ReadInteger("ConnectionTimeout"), 60);
    EXPECT_EQ(reg.GetDataType("WorkingDirectory"), RegType::String);
    EXPECT_EQ(reg.ReadString("WorkingDirectory"), "");
    EXPECT_EQ(reg.ReadInteger("MainThreadIntervalMSec"), 15000);
    EXPECT_EQ(reg.GetDataType("State"), RegType::QWord);
    EXPECT_EQ(TRegistryHelper::ReadInt64(reg, "State"), 0);
    EXPECT_EQ(reg.GetDataType("ExtendedLogging"), RegType::DWord);
    EXPECT_EQ(reg.ReadInteger("ExtendedLogging"), 0);
    EXPECT_EQ(reg.ReadInteger("RemoteServicePort"), 3056);
    EXPECT_TRUE(reg.KeyExists(kConnectionsKey));
}

// The setters of a read-only object work in memory, where the port reads back as 4000. Its release
// drops the changes, so a fresh object still finds port 3056 and the one connection.
TEST_F(CommonSettingsTest, ReadOnlyObjectNeverWrites) {
    saveConnection("db1.fdb");
    {
        auto settings = MailService_Common_Settings(true);
        settings->SetRemoteServicePort(4000);
        settings->GetConnections().DeleteConnection(0);
        EXPECT_EQ(settings->GetRemoteServicePort(), 4000);
    }
    auto settings = MailService_Common_Settings(true);
    EXPECT_EQ(settings->GetRemoteServicePort(), 3056);
    EXPECT_EQ(settings->GetConnections().Count(), 1);
    // On a fresh machine a read-only object leaves no trace at all.
    Sandbox other;
    { auto fresh = MailService_Common_Settings(true); }
    EXPECT_FALSE(machineKeyExists(kMailServiceKey));
}

// A stored 5 reads as 10, but the correction does not count as a change, so the release leaves 5
// in the registry. A value that is set is stored within the range: 700 ends up as 600.
TEST_F(CommonSettingsTest, ConnectionTimeOutIsClampedInMemoryOnly) {
    openMachineKey(kCommonKey).WriteInteger("ConnectionTimeout", 5);
    {
        auto settings = MailService_Common_Settings(false);
        EXPECT_EQ(settings->GetConnectionTimeOut(), 10);
    }
    EXPECT_EQ(openMachineKey(kCommonKey).ReadInteger("ConnectionTimeout"), 5);
    { MailService_Common_Settings(false)->SetConnectionTimeOut(700); }
    EXPECT_EQ(openMachineKey(kCommonKey).ReadInteger("ConnectionTimeout"), 600);
}

// The bit is tested on its own, not the whole value: 0x30000 contains 0x10000 and counts as
// running, 0x20000 does not.
TEST_F(CommonSettingsTest, MailServiceRunningIsBit10000) {
    struct Case {
        std::int64_t state;
        bool running;
    };
    for (const Case& c : {Case{0x10000, true}, Case{0x30000, true}, Case{0x20000, false}, Case{0, false}}) {
        // A read-only object for each case keeps the states out of the registry, so no case starts
        // from the one before.
        auto settings = MailService_Common_Settings(true);
        settings->SetMainThreadState(c.state);
        EXPECT_EQ(settings->GetMailServiceRunning(), c.running) << std::hex << c.state;
    }
}

// Three stages: write through an object, look at the raw values and their types, then load with a
// second object. The raw stage is needed because a mistake made alike in writing and reading would
// cancel out in a plain round trip.
TEST_F(CommonSettingsTest, ConnectionRoundTripsWithRegistryTypes) {
    std::string key;
    {
        auto settings = MailService_Common_Settings(false);
        IConnectionItemPtr item = settings->GetConnections().AddItem();
        key = item->GetConnectionKey();
        item->SetDatabaseFileName("/data/Vexa.fdb");
        item->SetServerName("dbhost/3051");
        item->SetUserName("SYSDBA");
        item->SetPassword("geheim");
        // Wider than 32 bits, so a value cut to a DWORD on the way would not come back equal.
        item->SetLastItemSent(0x1234567890LL);
        item->SetLockCount(2);
        item->SetState(0x20000);
        item->SetSendIntervalMinutes(-3);
        item->SetReceiveIntervalMinutes(7);
        item->SetSendReconnectTimeoutSec(9);
        item->SetBrokerServerName("broker");
        item->SetBrokerServerPort(4711);
        auto period = item->GetRestingPeriods().AddItem();
        period->SetDays(5);
        // The start lies after the end, as in a period over midnight: about 0.917 against 0.25.
        // Both must come back as they were set, neither swapped nor rounded, since they are
        // compared exactly below.
        period->SetStartTime(22.0 / 24);
        period->SetEndTime(6.0 / 24);
    }
    {
        Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
        ASSERT_TRUE(reg.OpenKeyReadOnly(connectionPath(key)));
        EXPECT_EQ(reg.ReadString(""), key);
        EXPECT_EQ(reg.ReadString("ConnectionName"), key);  // unnamed: the key text
        EXPECT_EQ(reg.GetDataType("LastItemSent"), RegType::QWord);
        EXPECT_EQ(reg.GetDataType("LockCount"), RegType::DWord);
        EXPECT_EQ(reg.GetDataType("SendIntervalMinutes"), RegType::QWord);
        EXPECT_EQ(TRegistryHelper::ReadInt64(reg, "SendIntervalMinutes"), -3);  // sign-extended
        EXPECT_NE(reg.ReadString("AccessTokenB"), "geheim");                    // stored encoded
        ASSERT_TRUE(reg.OpenKeyReadOnly(connectionPath(key) + "\\RestPeriods\\RestPeriod0"));
        EXPECT_EQ(reg.ReadInteger("Days"), 5);
        EXPECT_EQ(reg.GetDataType("Begin"), RegType::Binary);
    }
    auto settings = MailService_Common_Settings(true);
    ASSERT_EQ(settings->GetConnections().Count(), 1);
    IConnectionItemPtr item = settings->GetConnections().Items(0);
    EXPECT_EQ(item->GetConnectionKey(), key);
    EXPECT_EQ(item->GetDatabaseFileName(), "/data/Vexa.fdb");
    EXPECT_EQ(item->GetServerName(), "dbhost/3051");
    EXPECT_EQ(item->GetUserName(), "SYSDBA");
    EXPECT_EQ(item->GetPassword(), "geheim");
    // The role was not set above, so this is the default.
    EXPECT_EQ(item->GetRole(), "GWA");
    EXPECT_EQ(item->GetLastItemSent(), 0x1234567890LL);
    EXPECT_EQ(item->GetLockCount(), 2);
    EXPECT_EQ(item->GetState(), 0x20000);
    EXPECT_EQ(item->GetSendIntervalMinutes(), -3);
    EXPECT_EQ(item->GetReceiveIntervalMinutes(), 7);
    EXPECT_EQ(item->GetSendReconnectTimeoutSec(), 9);
    EXPECT_EQ(item->GetBrokerServerName(), "broker");
    EXPECT_EQ(item->GetBrokerServerPort(), 4711);
    ASSERT_EQ(item->GetRestingPeriods().Count(), 1);
    EXPECT_EQ(item->GetRestingPeriods()[0]->GetStartTime(), 22.0 / 24);
    EXPECT_EQ(item->GetRestingPeriods()[0]->GetEndTime(), 6.0 / 24);
    // Everything found agrees with the registry; the receive pause has no value.
    EXPECT_EQ(item->GetChangedProperties(), ChangedBit(ciReceiveReconnectTimeoutSec));
}

// Foreign edits stand against a single change of the object's own. The broker name is edited
// before the load and the database name after it; the object marks neither as changed, so both
// outlive the save that writes port 25. A save of all values would put db1.fdb back.
TEST_F(CommonSettingsTest, SaveWritesOnlyMissingOrChangedValues) {
    const std::string key = saveConnection("db1.fdb");
    {
        Registry reg = openMachineKey(connectionPath(key));
        reg.WriteString("BrokerServerName", "edited elsewhere");
        reg.DeleteValue("ServerName");
    }
    {
        auto settings = MailService_Common_Settings(false);
        IConnectionItemPtr item = settings->GetConnections().Items(0);
        // What another process writes after this object loaded must survive its save too.
        openMachineKey(connectionPath(key)).WriteString("DatabaseName", "renamed.fdb");
        item->SetBrokerServerPort(25);
    }
    Registry reg = openMachineKey(connectionPath(key));
    EXPECT_EQ(reg.ReadString("BrokerServerName"), "edited elsewhere");
    EXPECT_EQ(reg.ReadString("DatabaseName"), "renamed.fdb");
    EXPECT_EQ(reg.ReadInteger("BrokerServerPort"), 25);
    EXPECT_EQ(reg.ReadString("ServerName"), "127.0.0.1");  // missing: written
}

// A connection key under an old name carries its GUID in the unnamed value, and loading renames
// the key to that text. Connection3 can be renamed, whereas connection7 names a GUID whose key is
// already there.
TEST_F(CommonSettingsTest, OldConnectionKeysAreRenamedToTheirGuid) {
    {
        Registry reg = openMachineKey(connectionPath("Connection3"));
        reg.WriteString("", kKeyA);
        reg.WriteString("DatabaseName", "old.fdb");
    }
    {
        // The rename to an existing key fails: logged, that key skipped, the rest loads.
        openMachineKey(connectionPath(kKeyB)).WriteString("", kKeyB);
        Registry reg = openMachineKey(connectionPath("connection7"));
        reg.WriteString("", kKeyB);
    }
    auto settings = MailService_Common_Settings(true);  // read-only objects rename too
    EXPECT_TRUE(machineKeyExists(connectionPath(kKeyA)));
    EXPECT_FALSE(machineKeyExists(connectionPath("Connection3")));
    EXPECT_TRUE(machineKeyExists(connectionPath("connection7")));
    const TConnectionsList& list = settings->GetConnections();
    // Two, not three: the renamed connection and the one already stored under kKeyB. The leftover
    // connection7 must not appear as a duplicate of the latter.
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.ItemByGUID(kKeyA)->GetDatabaseFileName(), "old.fdb");
    EXPECT_NE(list.ItemByGUID(kKeyB), nullptr);
    EXPECT_NE(sandbox_.eventLog().find("connection7"), std::string::npos);
}

// Damage costs only the part it touches. An invalid GUID or a value of the wrong type drops that
// connection, a period without its end drops that period, and an unreadable port falls back to
// 3056. The good connection still loads, with its second period.
TEST_F(CommonSettingsTest, UnreadableKeysAreSkippedLoggedAndLeftAlone) {
    const std::string good = saveConnection("good.fdb");
    {
        openMachineKey(connectionPath("{22222222-2222-2222-2222-222222222222}")).WriteString("", "no guid");
        Registry wrongType = openMachineKey(connectionPath(kKeyA));
        wrongType.WriteString("", kKeyA);
        wrongType.WriteString("LockCount", "1");  // REG_SZ instead of REG_DWORD
        // A period without "End" is dropped, its neighbour stays.
        openMachineKey(connectionPath(good) + "\\RestPeriods\\RestPeriod0").DeleteValue("End");
        openMachineKey(kCommonKey).WriteString("RemoteServicePort", "x");
    }
    {
        auto settings = MailService_Common_Settings(false);
        ASSERT_EQ(settings->GetConnections().Count(), 1);
        IConnectionItemPtr item = settings->GetConnections().Items(0);
        EXPECT_EQ(item->GetConnectionKey(), good);
        EXPECT_EQ(storedPeriodDays(*item), std::vector<std::uint8_t>{96});
        EXPECT_EQ(settings->GetRemoteServicePort(), 3056);
        // Even a connection added with the key of an unreadable one does not write it.
        settings->GetConnections().AddItem()->SetGUID(StringToGuid(kKeyA));
    }
    // Each report must name the key or value concerned, so that the damaged place can be found
    // from the log alone.
    const std::string log = sandbox_.eventLog();
    EXPECT_NE(log.find("22222222"), std::string::npos);
    EXPECT_NE(log.find(kKeyA), std::string::npos);
    EXPECT_NE(log.find("RestPeriod0"), std::string::npos);
    EXPECT_NE(log.find("RemoteServicePort"), std::string::npos);
    // The object above was writable and is released by now. These raw values show that its save
    // left the unreadable data as it was instead of replacing it with defaults.
    EXPECT_EQ(openMachineKey(connectionPath(kKeyA)).GetDataType("LockCount"), RegType::String);
    EXPECT_EQ(openMachineKey(kCommonKey).ReadString("RemoteServicePort"), "x");
    EXPECT_TRUE(openMachineKey(connectionPath(good) + "\\RestPeriods\\RestPeriod0").ValueExists("Begin"));
}

// Twelve periods are needed because the trouble starts at the eleventh: sorted as text,
// RestPeriod10 and RestPeriod11 come before RestPeriod2, and the days would load as 1, 2, 11, 12,
// 3 and so on.
TEST_F(CommonSettingsTest, MoreThanTenRestingPeriodsLoadInSavedOrder) {
    {
        auto settings = MailService_Common_Settings(false);
        IConnectionItemPtr item = settings->GetConnections().AddItem();
        for (int i = 0; i < 12; ++i) item->GetRestingPeriods().AddItem()->SetDays(static_cast<std::uint8_t>(i + 1));
    }
    auto settings = MailService_Common_Settings(true);
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 12; ++i) expected.push_back(static_cast<std::uint8_t>(i + 1));
    EXPECT_EQ(storedPeriodDays(*settings->GetConnections().Items(0)), expected);
}

TEST_F(CommonSettingsTest, DeleteConnectionRemovesItsKeyOnRelease) {
    const std::string key = saveConnection("db1.fdb");
    const std::string keep = saveConnection("db2.fdb");
    {
        auto settings = MailService_Common_Settings(false);
        TConnectionsList& list = settings->GetConnections();
        // This changes only the list in memory; the registry key goes when the block ends. The
        // index is looked up by key, so the test does not depend on the order in which the
        // connections load.
        list.DeleteConnection(list.IndexOfConnection(key));
    }
    EXPECT_FALSE(machineKeyExists(connectionPath(key)));
    // Looking at the second period of the kept connection shows that its branch still exists below
    // the top key.
    EXPECT_TRUE(machineKeyExists(connectionPath(keep) + "\\RestPeriods\\RestPeriod1"));
}

// A connection XML that fails (wrong signature, a value that does not convert after
// others were read, not well-formed) reaches neither the item nor the registry.
TEST_F(CommonSettingsTest, BadConnectionXmlChangesNothingInTheRegistry) {
    const std::string key = saveConnection("db.fdb");
    // Loads from the registry anew on each call, so the hashes compared are those of the stored
    // state and not of an object that was just edited.
    auto stored = [&key] { return MailService_Common_Settings(true)->GetConnections().ItemByGUID(key); };
    const std::string before = stored()->GetXMLHash();
    auto replaced = [](std::string aText, const std::string& aFrom, const std::string& aTo) {
        const std::size_t at = aText.find(aFrom);
        // A text that is not found would leave the document valid and make the test meaningless,
        // so it is reported as a failure here.
        EXPECT_NE(at, std::string::npos) << aFrom;
        return at == std::string::npos ? aText : aText.replace(at, aFrom.size(), aTo);
    };
    // Every bad document also carries this valid new database name. If a failing load kept the
    // values read before the error, the name would reach the registry and change the hash.
    const std::string xml =
        replaced(stored()->GetXML(), "<vmsd:database_file>db.fdb<", "<vmsd:database_file>changed.fdb<");
    const std::string bad[] = {
        replaced(xml, "{ED433EF2-", "{ED433EF3-"),
        replaced(xml, "<vmsd:server_port>0<", "<vmsd:server_port>x<"),
        replaced(xml, "<vmso:email_broker>", "<vmso:email_broker><vmsd:open>"),
    };
    for (const std::string& doc : bad) {
        {
            auto settings = MailService_Common_Settings(false);
            TConnectionsList& list = settings->GetConnections();
            // Both ways in are tried: replacing an existing item and adding a new one. The
            // writable object is then released, which would save anything the failed calls had
            // left behind.
            EXPECT_ANY_THROW(list.ItemByGUID(key)->SetXML(doc));
            EXPECT_ANY_THROW(list.AddItem(doc));
        }
        // The count catches an empty connection left by the failed AddItem, which the hash of the
        // old connection would not show.
        EXPECT_EQ(MailService_Common_Settings(true)->GetConnections().Count(), 1);
        EXPECT_EQ(stored()->GetXMLHash(), before);
    }
}

// Periods changed after an explicit Save mark only their item; the release still
// writes them.
TEST_F(CommonSettingsTest, ChangesAfterAnExplicitSaveAreWrittenOnRelease) {
    const std::string key = saveConnection("db.fdb");
    {
        auto settings = MailService_Common_Settings(false);
        // Saving first leaves the object with nothing pending, so the deletion below has to be
        // noticed on its own.
        settings->Save();
        settings->GetConnections().ItemByGUID(key)->GetRestingPeriods().Delete(0);
    }
    auto settings = MailService_Common_Settings(true);
    EXPECT_EQ(storedPeriodDays(*settings->GetConnections().ItemByGUID(key)), std::vector<std::uint8_t>{96});
}

// A worker's object saves after the settings window deleted one connection and edited
// another one's periods: neither edit is undone, and the worker's own change lands.
TEST_F(CommonSettingsTest, WorkerSaveKeepsEditsMadeMeanwhile) {
    const std::string deleted = saveConnection("deleted.fdb");
    const std::string edited = saveConnection("edited.fdb");

    // Loaded before the window's edits, so from here on the worker holds an outdated copy with
    // both connections and both periods.
    auto worker = MailService_Common_Settings(false);
    {
        auto window = MailService_Common_Settings(false);
        TConnectionsList& list = window->GetConnections();
        list.DeleteConnection(list.IndexOfConnection(deleted));
        list.ItemByGUID(edited)->GetRestingPeriods().Delete(0);
    }
    // This also changes the copy of the deleted connection. Saving that change must not bring its
    // key back.
    for (const auto& item : worker->GetConnections()) item->SetLastItemSent(42);
    // A connection that is new must get its key created, although the missing key of a deleted one
    // must stay missing. The pointer is kept past the reset because its key is needed for the
    // check.
    IConnectionItemPtr added = worker->GetConnections().AddItem();
    worker.reset();

    EXPECT_FALSE(machineKeyExists(connectionPath(deleted)));
    EXPECT_TRUE(machineKeyExists(connectionPath(added->GetConnectionKey())));
    auto settings = MailService_Common_Settings(true);
    IConnectionItemPtr item = settings->GetConnections().ItemByGUID(edited);
    EXPECT_EQ(storedPeriodDays(*item), std::vector<std::uint8_t>{96});
    EXPECT_EQ(item->GetLastItemSent(), 42);
}

// Both writers start from 0x40000. The first stores 0x50000, the second holds 0x60000, and a plain
// overwrite would lose 0x10000. Merging only the bits each writer changed gives 0x70000.
TEST_F(CommonSettingsTest, RunningBitsOfTwoWritersAreMerged) {
    const std::string key = saveConnection("db.fdb", 0x40000);
    auto send = MailService_Common_Settings(false);
    auto receive = MailService_Common_Settings(false);
    send->GetConnections().ItemByGUID(key)->SetState(0x40000 | 0x10000);
    send->SetMainThreadState(0x10000);
    receive->GetConnections().ItemByGUID(key)->SetState(0x40000 | 0x20000);
    send.reset();
    receive.reset();
    auto settings = MailService_Common_Settings(true);
    EXPECT_EQ(settings->GetConnections().ItemByGUID(key)->GetState(), 0x70000);
    // Only the send object set this state, so the later release of the receive object must not
    // reset it to the 0 it had loaded.
    EXPECT_EQ(settings->GetMainThreadState(), 0x10000);

    // Clearing one bit leaves the other writer's bit.
    auto stop = MailService_Common_Settings(false);
    // Loaded as 0x70000 and set to 0x60000, so the only bit changed, and therefore cleared, is
    // 0x10000.
    stop->GetConnections().ItemByGUID(key)->SetState(0x60000);
    stop.reset();
    EXPECT_EQ(MailService_Common_Settings(true)->GetConnections().ItemByGUID(key)->GetState(), 0x60000);
}

// The same across two processes: a forked worker loads, the settings window (this
// process) deletes a connection and edits periods, then the worker saves its state.
TEST_F(CommonSettingsTest, TwoProcessesWorkerAndSettingsWindow) {
    const std::string deleted = saveConnection("deleted.fdb");
    const std::string edited = saveConnection("edited.fdb");
    // The two signals fix the order: the worker loads, the window edits and saves, the worker
    // saves. They are created before the fork so that both processes can use them.
    Signal loaded, edit_done;
    ForkedChild child([&] {
        auto worker = MailService_Common_Settings(false);
        loaded.post();
        edit_done.wait();
        // The loop runs over the outdated list, so it also touches the connection that the window
        // has deleted by now.
        for (const auto& item : worker->GetConnections()) item->SetState(item->GetState() | 0x10000);
        worker->Save();
    });
    loaded.wait();
    {
        auto window = MailService_Common_Settings(false);
        TConnectionsList& list = window->GetConnections();
        list.DeleteConnection(list.IndexOfConnection(deleted));
        IConnectionItemPtr item = list.ItemByGUID(edited);
        item->GetRestingPeriods().Clear();
        item->GetRestingPeriods().AddItem()->SetDays(127);
        item->SetSendIntervalMinutes(11);
    }
    // Posted only after the block has released the window's object, so its edits are in the
    // registry before the worker saves.
    edit_done.post();
    // The child's save must be finished before the registry is checked.
    ASSERT_EQ(child.wait(), 0);

    EXPECT_FALSE(machineKeyExists(connectionPath(deleted)));
    auto settings = MailService_Common_Settings(true);
    ASSERT_EQ(settings->GetConnections().Count(), 1);
    IConnectionItemPtr item = settings->GetConnections().Items(0);
    EXPECT_EQ(storedPeriodDays(*item), std::vector<std::uint8_t>{127});
    EXPECT_EQ(item->GetSendIntervalMinutes(), 11);
    EXPECT_EQ(item->GetState(), 0x10000);
}

// Many saves of two processes at once: every bit set by either survives, nothing fails.
TEST_F(CommonSettingsTest, ConcurrentSavesOfTwoProcesses) {
    const std::string key = saveConnection("db.fdb");
    // Each round loads, sets one more bit and saves on release. Nothing here locks out the other
    // process between load and save, so the save itself has to merge the bits.
    auto setBits = [key](std::int64_t aFirstBit) {
        for (int i = 0; i < 8; ++i) {
            auto settings = MailService_Common_Settings(false);
            IConnectionItemPtr item = settings->GetConnections().ItemByGUID(key);
            item->SetState(item->GetState() | (aFirstBit << i));
            item->SetLastItemSent(i);
        }
    };
    // The child sets bits 8 to 15 and the parent bits 0 to 7. Together they make 0xFF00 | 0xFF =
    // 0xFFFF, and a single lost update would leave a gap.
    ForkedChild child([&] { setBits(std::int64_t{1} << 8); });
    setBits(1);
    ASSERT_EQ(child.wait(), 0);
    EXPECT_EQ(MailService_Common_Settings(true)->GetConnections().ItemByGUID(key)->GetState(), 0xFFFF);
}

// A process that may only read the registry (another account): the connections still
// load, the failed rename of an older key is reported, and a save raises instead of
// passing for success.
TEST_F(CommonSettingsTest, ReadableButUnwritableRegistry) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
    const std::string key = saveConnection("db.fdb");
    // A key under an old name, whose rename needs write access that the child will not have.
    openMachineKey(connectionPath("Connection1")).WriteString("", kKeyA);
    // Keep the hive's journal files while the other account reads.
    Registry keepOpen(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
    ASSERT_TRUE(keepOpen.OpenKeyReadOnly(kConnectionsKey));
    std::error_code ec;
    // The other account must be able to pass through each folder on the way, so the walk goes up
    // from the registry folder and stops after the parent of the sandbox. Write access is not
    // granted anywhere.
    for (auto dir = sandbox_.registryDir(); dir != dir.root_path(); dir = dir.parent_path()) {
        std::filesystem::permissions(dir, std::filesystem::perms::others_exec | std::filesystem::perms::others_read,
                                     std::filesystem::perm_options::add, ec);
        if (dir == sandbox_.root().parent_path()) break;
    }
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_.registryDir()))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::others_read,
                                     std::filesystem::perm_options::add);

    ForkedChild child([&] {
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) throw std::runtime_error("setuid");
        auto settings = MailService_Common_Settings(false);
        // Connection1 does not count, because its rename failed; only the connection already
        // stored under its GUID loads.
        if (settings->GetConnections().Count() != 1 || settings->GetConnections().Items(0)->GetConnectionKey() != key)
            throw std::runtime_error("connections not loaded");
        // Gives the save a change that it has to write.
        settings->SetRemoteServicePort(1);
        // Only a save that throws reaches the exit with 0. _exit leaves without unwinding, so the
        // child does not destroy its copies of the fixture and the sandbox.
        try {
            settings->Save();
        } catch (const std::exception&) {
            settings->SetChangedProperties(0);  // reported; nothing to retry on release
            ::_exit(0);
        }
        throw std::runtime_error("the save passed");
    });
    EXPECT_EQ(child.wait(), 0);
    // The failed rename must leave the old key where it was.
    EXPECT_TRUE(machineKeyExists(connectionPath("Connection1")));
}

TEST_F(CommonSettingsTest, AnUnreadableKeyIsReportedOncePerProcess) {
    // A key of its own: the record of warned keys lives as long as the process.
    const std::string broken = "{7E57C0DE-0000-4000-8000-000000000001}";
    {
        Registry reg = openMachineKey(connectionPath(broken));
        reg.WriteString("", broken);
        reg.WriteString("LockCount", "1");
    }
    // Each load meets the same wrong type in LockCount. Without a record of keys already reported,
    // the log would name this key at least three times.
    for (int load = 0; load < 3; ++load) auto settings = MailService_Common_Settings(true);
    const std::string log = sandbox_.eventLog();
    std::size_t count = 0;
    // Counts how often the log contains the key's name, moving the search on by one character
    // after each hit. The single report must therefore name the key exactly once.
    for (auto at = log.find(broken); at != std::string::npos; at = log.find(broken, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << log;
}
