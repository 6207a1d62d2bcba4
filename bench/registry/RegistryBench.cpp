// registry_bench [N]   (default 2000)
//
// The send worker's "LastItemSent" write after every mail (a fresh registry object, one
// value), N times, beside two references on the same disk: one plain SQLite UPDATE of
// one row on an open connection in the hive's journal mode (the floor), and the same
// update with the connection opened and closed around it (what a registry object cost
// while each one opened the hive file itself). Then the settings objects with 1 and 200
// connections, and with 60 and 200 connections of 256 resting periods: what a worker's
// gate, a general value and a command's settings object cost while the registry is
// unchanged and right after a write.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "framework/core/Guid.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionsList.h"
#include "mailservice/workers/ConnectionLastItemSent.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistrySnapshot.h"
#include "tests/support/Sandbox.h"

using namespace vexa;
using Clock = std::chrono::steady_clock;

namespace {

double microsPer(int n, const std::function<void(int)>& fn) {
    const auto start = Clock::now();
    for (int i = 0; i < n; ++i) fn(i);
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
}

void report(const char* name, double us, double referenceUs) {
    std::printf("%-52s %10.1f us %9.1fx reference\n", name, us, referenceUs > 0 ? us / referenceUs : 1.0);
}

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s\n", error ? error : "?");
        std::exit(1);
    }
}

sqlite3* openPlain(const std::string& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::exit(1);
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA synchronous=NORMAL");
    return db;
}

void plainUpdate(sqlite3* db, int i) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "UPDATE t SET v = ? WHERE k = 1", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, i);
    if (sqlite3_step(st) != SQLITE_DONE) std::exit(1);
    sqlite3_finalize(st);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    test::Sandbox sandbox;

    const std::string plainFile = (sandbox.root() / "plain.db").string();
    {
        sqlite3* db = openPlain(plainFile);
        exec(db, "CREATE TABLE t(k INTEGER PRIMARY KEY, v INTEGER); INSERT INTO t VALUES(1, 0)");
        sqlite3_close(db);
    }
    sqlite3* held = openPlain(plainFile);
    const double floorUs = microsPer(n, [&](int i) { plainUpdate(held, i); });
    report("reference: SQLite UPDATE, connection held open", floorUs, floorUs);
    const double reopenUs = microsPer(std::max(1, n / 20), [&](int i) {
        sqlite3* db = openPlain(plainFile);
        plainUpdate(db, i);
        sqlite3_close(db);
    });
    sqlite3_close(held);
    report("reference: SQLite open, UPDATE, close", reopenUs, floorUs);

    TGUID guid{};
    {
        auto settings = MailService_Common_Settings(false);
        auto item = settings->GetConnections().AddItem();
        item->SetDatabaseFileName("/var/lib/vexa/bench.fdb");
        guid = item->GetGUID();
    }
    const double lastItemUs = microsPer(n, [&](int i) { WriteConnectionLastItemSent(guid, i); });
    report("LastItemSent write (fresh registry object)", lastItemUs, floorUs);

    // Settings objects with 1 and with 200 connections.
    for (const int connections : {1, 200}) {
        {
            auto settings = MailService_Common_Settings(false);
            auto& list = settings->GetConnections();
            while (list.Count() < connections)
                list.AddItem()->SetDatabaseFileName("/var/lib/vexa/bench" + std::to_string(list.Count()) + ".fdb");
        }
        const int rounds = std::max(1, n / (connections == 1 ? 10 : 100));
        std::printf("-- %d connection(s)\n", connections);
        report("copy of the settings branch (one read)", microsPer(rounds, [](int) {
                   platform::Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
                   platform::RegistrySnapshot::Read(reg, "\\Software\\VEXA Software\\MailService");
               }),
               floorUs);
        report("settings object, read-only", microsPer(rounds, [](int) { MailService_Common_Settings(true); }),
               floorUs);
        report("settings object, writable, saved unchanged",
               microsPer(rounds, [](int) { MailService_Common_Settings(false)->Save(); }), floorUs);
        report("one connection's state bit through a settings object", microsPer(rounds, [&](int i) {
                   auto settings = MailService_Common_Settings(false);
                   auto item = settings->GetConnections().ItemByGUID(guid);
                   item->SetState(i % 2 ? 0x10000 : 0);
                   settings->Save();
               }),
               floorUs);
    }

    // Connections with many resting periods: what a worker's gate, a command and the
    // first reader after any write pay.
    for (const int connections : {60, 200}) {
        {
            auto settings = MailService_Common_Settings(false);
            auto& list = settings->GetConnections();
            while (list.Count() > 0) list.DeleteConnection(0);
        }
        {
            auto settings = MailService_Common_Settings(false);
            for (int i = 0; i < connections; ++i) {
                auto item = settings->GetConnections().AddItem();
                item->SetDatabaseFileName("/var/lib/vexa/resting" + std::to_string(i) + ".fdb");
                for (int p = 0; p < 256; ++p) {
                    auto period = item->GetRestingPeriods().AddItem();
                    period->SetDays(127);
                    period->SetStartTime(p / 1024.0);
                    period->SetEndTime(p / 1024.0);
                }
                if (i == 0) guid = item->GetGUID();
            }
        }
        const int rounds = std::max(1, n / 100);
        std::printf("-- %d connections x 256 resting periods\n", connections);
        MailService_Common_Settings(true);
        report("worker's gate: its connection, registry unchanged",
               microsPer(rounds * 10, [&](int) { MailService_Connection_Settings(guid); }), floorUs);
        report("settings object for a general value, unchanged",
               microsPer(rounds * 10, [](int) { MailService_Common_Settings(true)->GetExtendedLogging(); }), floorUs);
        report("settings object with its connections, unchanged",
               microsPer(rounds, [](int) { MailService_Common_Settings(true)->GetConnections(); }), floorUs);
        report("worker's gate after a LastItemSent write", microsPer(rounds, [&](int i) {
                   WriteConnectionLastItemSent(guid, i);
                   MailService_Connection_Settings(guid);
               }),
               floorUs);
    }
    return 0;
}
