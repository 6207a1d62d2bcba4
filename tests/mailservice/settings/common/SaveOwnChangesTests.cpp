// The save of a long-held editor object (the settings window) while another writer (a
// second settings object, standing for another process) saves in between.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "tests/mailservice/settings/common/SettingsTestUtil.h"
#include "tests/support/Sandbox.h"

using namespace vexa;
using namespace vexa::test;

namespace {

using Settings = IMailService_Common_Settings;

struct Keys {
    std::string a, b;
};

// Two connections "A" and "B" with one resting period each, and general values.
Keys seed() {
    auto settings = MailService_Common_Settings(false);
    Keys keys;
    for (const char* name : {"A", "B"}) {
        IConnectionItemPtr item = settings->GetConnections().AddItem();
        item->SetConnectionName(name);
        item->SetDatabaseFileName(std::string("/data/") + name + ".fdb");
        item->GetRestingPeriods().AddItem()->SetDays(31);
        (name[0] == 'A' ? keys.a : keys.b) = item->GetConnectionKey();
    }
    settings->SetRemoteServicePort(3056);
    settings->Save();
    return keys;
}

IConnectionItemPtr item(Settings& aSettings, const std::string& aKey) {
    return aSettings.GetConnections().ItemByGUID(aKey);
}

struct Case {
    const char* name;
    std::function<void(Settings&, const Keys&)> other;   // saved while the editor is open
    std::function<void(Settings&, const Keys&)> editor;  // the editor's own changes
    bool conflictA;
    TCommonSettingsChangedProperties commonConflicts;
    std::function<void(Settings&, const Keys&)> expectStored;
};

const Case kCases[] = {
    {"other connection and other general value: both land",
     [](Settings& o, const Keys& k) {
         item(o, k.b)->SetDatabaseFileName("/data/B2.fdb");
         o.SetConnectionTimeOut(99);
     },
     [](Settings& e, const Keys& k) {
         item(e, k.a)->SetConnectionName("A2");
         e.SetRemoteServicePort(4000);
     },
     false, 0,
     [](Settings& s, const Keys& k) {
         EXPECT_EQ(item(s, k.a)->GetConnectionName(), "A2");
         EXPECT_EQ(item(s, k.b)->GetDatabaseFileName(), "/data/B2.fdb");
         EXPECT_EQ(s.GetConnectionTimeOut(), 99);
         EXPECT_EQ(s.GetRemoteServicePort(), 4000);
     }},
    {"same connection, another value: the other's connection stays whole",
     [](Settings& o, const Keys& k) { item(o, k.a)->SetDatabaseFileName("/data/A-other.fdb"); },
     [](Settings& e, const Keys& k) { item(e, k.a)->SetSendIntervalMinutes(9); }, true, 0,
     [](Settings& s, const Keys& k) {
         EXPECT_EQ(item(s, k.a)->GetDatabaseFileName(), "/data/A-other.fdb");
         EXPECT_EQ(item(s, k.a)->GetSendIntervalMinutes(), 5);
     }},
    {"deleted there, changed here: not resurrected",
     [](Settings& o, const Keys& k) { o.GetConnections().DeleteConnection(item(o, k.a)); },
     [](Settings& e, const Keys& k) { item(e, k.a)->SetConnectionName("A2"); }, true, 0,
     [](Settings& s, const Keys& k) {
         EXPECT_EQ(item(s, k.a), nullptr);
         EXPECT_EQ(s.GetConnections().Count(), 1);
     }},
    {"deleted there, untouched here: stays deleted",
     [](Settings& o, const Keys& k) { o.GetConnections().DeleteConnection(item(o, k.a)); },
     [](Settings& e, const Keys& k) { item(e, k.b)->SetConnectionName("B2"); }, false, 0,
     [](Settings& s, const Keys& k) {
         EXPECT_EQ(item(s, k.a), nullptr);
         EXPECT_EQ(item(s, k.b)->GetConnectionName(), "B2");
     }},
    {"changed there, deleted here: the change stays",
     [](Settings& o, const Keys& k) { item(o, k.a)->GetRestingPeriods().AddItem()->SetDays(96); },
     [](Settings& e, const Keys& k) { e.GetConnections().DeleteConnection(item(e, k.a)); }, true, 0,
     [](Settings& s, const Keys& k) { EXPECT_EQ(item(s, k.a)->GetRestingPeriods().Count(), 2); }},
    {"running values of a worker meanwhile: no conflict, both land",
     [](Settings& o, const Keys& k) {
         item(o, k.a)->SetLastItemSent(77);
         item(o, k.a)->SetState(0x10000);
         o.SetMainThreadState(MailServiceRunningState);
     },
     [](Settings& e, const Keys& k) { item(e, k.a)->SetConnectionName("A2"); }, false, 0,
     [](Settings& s, const Keys& k) {
         EXPECT_EQ(item(s, k.a)->GetConnectionName(), "A2");
         EXPECT_EQ(item(s, k.a)->GetLastItemSent(), 77);
         EXPECT_EQ(item(s, k.a)->GetState(), 0x10000);
         EXPECT_TRUE(s.GetMailServiceRunning());
     }},
    {"the same running value on both sides: not overwritten",
     [](Settings& o, const Keys& k) { item(o, k.a)->SetLastItemSent(77); },
     [](Settings& e, const Keys& k) { item(e, k.a)->SetLastItemSent(5); }, true, 0,
     [](Settings& s, const Keys& k) { EXPECT_EQ(item(s, k.a)->GetLastItemSent(), 77); }},
    {"the same general value on both sides: not overwritten, the rest lands",
     [](Settings& o, const Keys&) { o.SetRemoteServicePort(5000); },
     [](Settings& e, const Keys&) {
         e.SetRemoteServicePort(4000);
         e.SetExtendedLogging(true);
     },
     false, CommonSettingsBit(cpRemoteServicePort),
     [](Settings& s, const Keys&) {
         EXPECT_EQ(s.GetRemoteServicePort(), 5000);
         EXPECT_TRUE(s.GetExtendedLogging());
     }},
    {"the same change on both sides is no collision",
     [](Settings& o, const Keys& k) {
         item(o, k.a)->SetDatabaseFileName("/data/A2.fdb");
         o.SetRemoteServicePort(4000);
     },
     [](Settings& e, const Keys& k) {
         item(e, k.a)->SetDatabaseFileName("/data/A2.fdb");
         item(e, k.a)->SetConnectionName("A2");
         e.SetRemoteServicePort(4000);
     },
     false, 0,
     [](Settings& s, const Keys& k) {
         EXPECT_EQ(item(s, k.a)->GetDatabaseFileName(), "/data/A2.fdb");
         EXPECT_EQ(item(s, k.a)->GetConnectionName(), "A2");
         EXPECT_EQ(s.GetRemoteServicePort(), 4000);
     }},
    {"a value set and set back is no change",
     [](Settings& o, const Keys& k) {
         item(o, k.a)->SetSendIntervalMinutes(8);
         o.SetRemoteServicePort(5000);
     },
     [](Settings& e, const Keys& k) {
         item(e, k.a)->SetSendIntervalMinutes(6);
         item(e, k.a)->SetSendIntervalMinutes(5);
         e.SetRemoteServicePort(1);
         e.SetRemoteServicePort(3056);
     },
     false, 0,
     [](Settings& s, const Keys& k) {
         EXPECT_EQ(item(s, k.a)->GetSendIntervalMinutes(), 8);
         EXPECT_EQ(s.GetRemoteServicePort(), 5000);
     }},
    {"deleted and imported again here: saved as an update",
     [](Settings& o, const Keys& k) { item(o, k.b)->SetConnectionName("B2"); },
     [](Settings& e, const Keys& k) {
         const std::string xml = item(e, k.a)->GetXML();
         e.GetConnections().DeleteConnection(item(e, k.a));
         e.GetConnections().AddItem(xml)->SetDatabaseFileName("/data/A-again.fdb");
     },
     false, 0,
     [](Settings& s, const Keys& k) {
         EXPECT_EQ(item(s, k.a)->GetDatabaseFileName(), "/data/A-again.fdb");
         EXPECT_EQ(item(s, k.a)->GetRestingPeriods().Count(), 1);
         EXPECT_EQ(item(s, k.b)->GetConnectionName(), "B2");
     }},
};

}  // namespace

TEST(SaveOwnChanges, ConcurrentWriterTable) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const Keys keys = seed();
        auto editor = MailService_Common_Settings(false);
        {
            auto other = MailService_Common_Settings(false);
            c.other(*other, keys);
            other->Save();
        }
        c.editor(*editor, keys);
        const TCommonSettingsSaveConflicts conflicts = editor->SaveOwnChanges();
        EXPECT_EQ(conflicts.Connections, c.conflictA ? std::vector<std::string>{keys.a} : std::vector<std::string>{});
        EXPECT_EQ(conflicts.CommonValues, c.commonConflicts);
        // Releasing the editor writes nothing more, and a second save finds nothing to do.
        EXPECT_TRUE(editor->SaveOwnChanges().Empty());
        editor.reset();
        auto stored = MailService_Common_Settings(true);
        c.expectStored(*stored, keys);
    }
}

// Where the editor lost, it holds the stored values afterwards; a new connection of the
// editor is written whole.
TEST(SaveOwnChanges, TheLosingSideTakesTheStoredValues) {
    Sandbox sandbox;
    const Keys keys = seed();
    auto editor = MailService_Common_Settings(false);
    {
        auto other = MailService_Common_Settings(false);
        item(*other, keys.a)->SetDatabaseFileName("/data/A-other.fdb");
        other->SetRemoteServicePort(5000);
    }
    item(*editor, keys.a)->SetDatabaseFileName("/data/A-mine.fdb");
    editor->SetRemoteServicePort(4000);
    IConnectionItemPtr added = editor->GetConnections().AddItem();
    added->SetConnectionName("C");
    const auto conflicts = editor->SaveOwnChanges();
    EXPECT_EQ(conflicts.Connections, std::vector<std::string>{keys.a});
    EXPECT_EQ(item(*editor, keys.a)->GetDatabaseFileName(), "/data/A-other.fdb");
    EXPECT_EQ(editor->GetRemoteServicePort(), 5000);
    auto stored = MailService_Common_Settings(true);
    ASSERT_NE(item(*stored, added->GetConnectionKey()), nullptr);
    EXPECT_EQ(item(*stored, added->GetConnectionKey())->GetConnectionName(), "C");
    EXPECT_EQ(item(*stored, keys.a)->GetDatabaseFileName(), "/data/A-other.fdb");
}

// A process that edits in between: a forked writer changes connection A while this
// process's editor holds changes to A and B.
TEST(SaveOwnChanges, AnotherProcessInBetween) {
    Sandbox sandbox;
    const Keys keys = seed();
    auto editor = MailService_Common_Settings(false);
    ForkedChild child([&] {
        auto other = MailService_Common_Settings(false);
        item(*other, keys.a)->SetServerName("db.example");
        other->Save();
    });
    ASSERT_EQ(child.wait(), 0);
    item(*editor, keys.a)->SetServerName("10.0.0.1");
    item(*editor, keys.b)->SetServerName("10.0.0.2");
    EXPECT_EQ(editor->SaveOwnChanges().Connections, std::vector<std::string>{keys.a});
    auto stored = MailService_Common_Settings(true);
    EXPECT_EQ(item(*stored, keys.a)->GetServerName(), "db.example");
    EXPECT_EQ(item(*stored, keys.b)->GetServerName(), "10.0.0.2");
}
