#include "platform/registry/Hive.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/registry/NameFolding.h"

namespace vexa::platform {
namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kSchemaVersion = 1;

const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS vals("
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY(key, folded)) WITHOUT ROWID;"
    "PRAGMA user_version = 1;";

[[noreturn]] void failFile(const std::string& file, sqlite3* db, int rc, const std::string& what) {
    const std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int primary = rc & 0xFF;
    std::string msg = "Registry hive file '" + file + "' ";
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT)
        msg += "is corrupt or not a registry hive (" + detail + ")";
    else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        msg += "is locked by another process (" + what + ": " + detail + ")";
    else
        msg += "failed: " + what + " (" + detail + ")";
    throw ERegistryHiveException(file, msg);
}

// A prepared statement, finalized with its scope; values are always bound.
class Stmt {
public:
    Stmt(const Hive& hive, const char* sql) : hive_(hive) {
        const int rc = sqlite3_prepare_v2(hive.db(), sql, -1, &stmt_, nullptr);
        if (rc != SQLITE_OK) hive_.fail(rc, "prepare");
    }
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& bind(int index, std::int64_t value) { return check(sqlite3_bind_int64(stmt_, index, value)); }
    Stmt& bind(int index, const std::string& text) {
        return check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                       SQLITE_TRANSIENT));
    }
    Stmt& bind(int index, const std::vector<std::uint8_t>& blob) {
        if (blob.empty()) return check(sqlite3_bind_zeroblob(stmt_, index, 0));
        return check(sqlite3_bind_blob(stmt_, index, blob.data(), static_cast<int>(blob.size()),
                                       SQLITE_TRANSIENT));
    }
    // True while a row is there.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        hive_.fail(rc, "statement");
    }
    std::int64_t int64(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string text(int col) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    std::vector<std::uint8_t> blob(int col) {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
        return p ? std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt_, col)) : std::vector<std::uint8_t>();
    }

private:
    Stmt& check(int rc) {
        if (rc != SQLITE_OK) hive_.fail(rc, "bind");
        return *this;
    }
    const Hive& hive_;
    sqlite3_stmt* stmt_ = nullptr;
};

std::vector<std::string> names(Stmt& st) {
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.text(0));
    return out;
}

}  // namespace

void Hive::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Hive::Hive(std::string file, std::unique_ptr<sqlite3, Closer> db, bool readOnly)
    : file_(std::move(file)), db_(std::move(db)), readOnly_(readOnly) {}

Hive::~Hive() = default;

std::shared_ptr<Hive> Hive::open(const std::string& fileName, bool create) {
    namespace fs = std::filesystem;
    const std::string file = fs::absolute(fs::path(fileName)).lexically_normal().string();

    // One connection per thread and file; an entry inherited through fork() is never used.
    struct Entry {
        pid_t pid;
        std::weak_ptr<Hive> hive;
    };
    thread_local std::map<std::string, Entry> cache;
    for (auto it = cache.begin(); it != cache.end();)
        it = it->second.hive.expired() ? cache.erase(it) : std::next(it);
    if (auto it = cache.find(file); it != cache.end() && it->second.pid == ::getpid())
        if (auto hive = it->second.hive.lock()) return hive;

    std::error_code ec;
    const bool exists = fs::exists(file, ec);
    if (!exists && !create) return nullptr;
    if (!exists) {
        fs::create_directories(fs::path(file).parent_path(), ec);
        if (ec)
            throw ERegistryHiveException(file, "Registry hive file '" + file +
                                                   "' cannot be created: " + ec.message());
    }

    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0),
                             nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK) {
        if (!create) {
            // Without the right to write, the hive can still be read.
            db.reset();
            raw = nullptr;
            rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
            db.reset(raw);
        }
        if (rc != SQLITE_OK) failFile(file, db.get(), rc, "open");
    }
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
    const bool readOnly = sqlite3_db_readonly(db.get(), "main") == 1;

    // Busy results while the file is set up (another process may be creating the same
    // hive: switching to WAL takes an exclusive lock that the busy handler cannot always
    // wait for) are retried until the busy time-out.
    struct Busy {
        int rc;
        const char* what;
    };
    auto check = [&](int r, const char* what) {
        if (r == SQLITE_OK || r == SQLITE_ROW || r == SQLITE_DONE) return;
        if ((r & 0xFF) == SQLITE_BUSY || (r & 0xFF) == SQLITE_LOCKED) throw Busy{r, what};
        failFile(file, db.get(), r, what);
    };
    auto execOn = [&](const char* sql, const char* what) {
        check(sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr), what);
    };
    auto queryInt = [&](const char* sql) {
        sqlite3_stmt* st = nullptr;
        check(sqlite3_prepare_v2(db.get(), sql, -1, &st, nullptr), "read schema");
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
        const int r = sqlite3_step(st);
        check(r, "read schema");
        if (r != SQLITE_ROW) failFile(file, db.get(), r, "read schema");
        return sqlite3_column_int64(st, 0);
    };
    auto setUp = [&]() -> bool {  // false: a read-only hive without schema
        // The first statements read the file header: a file that is no hive fails here.
        if (!readOnly) execOn("PRAGMA journal_mode=WAL", "set journal mode");
        // A crash of the process never loses a commit in WAL mode; only a power cut may
        // lose the last ones, as with the lazy flush of the Windows registry.
        execOn("PRAGMA synchronous=NORMAL", "set synchronous mode");
        const bool hasSchema =
            queryInt("SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('keys','vals')") == 2;
        if (!hasSchema) {
            if (readOnly) return false;
            execOn("BEGIN IMMEDIATE", "create schema");
            try {
                execOn(kSchema, "create schema");
                execOn("COMMIT", "create schema");
            } catch (...) {
                sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } else if (queryInt("PRAGMA user_version") > kSchemaVersion) {
            throw ERegistryHiveException(file, "Registry hive file '" + file +
                                                   "' was written by a newer version of this software");
        }
        return true;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (true) {
        try {
            if (!setUp()) return nullptr;
            break;
        } catch (const Busy& busy) {
            if (std::chrono::steady_clock::now() >= deadline) failFile(file, db.get(), busy.rc, busy.what);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::shared_ptr<Hive> hive(new Hive(file, std::move(db), readOnly));
    cache[file] = Entry{::getpid(), hive};
    return hive;
}

void Hive::fail(int rc, const std::string& what) const { failFile(file_, db_.get(), rc, what); }

void Hive::exec(const char* sql) {
    const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, sql);
}

void Hive::runOuter(const std::function<void()>& fn, const char* begin) {
    exec(begin);
    depth_ = 1;
    try {
        fn();
    } catch (...) {
        depth_ = 0;
        if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    depth_ = 0;
    const int rc = sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        if (!sqlite3_get_autocommit(db_.get())) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        fail(rc, "commit");
    }
}

void Hive::runNested(const std::function<void()>& fn) {
    exec("SAVEPOINT vexa_nested");
    ++depth_;
    try {
        fn();
    } catch (...) {
        --depth_;
        if (!sqlite3_get_autocommit(db_.get()))
            sqlite3_exec(db_.get(), "ROLLBACK TO vexa_nested; RELEASE vexa_nested", nullptr, nullptr, nullptr);
        throw;
    }
    --depth_;
    exec("RELEASE vexa_nested");
}

void Hive::read(const std::function<void()>& fn) {
    if (depth_ > 0)
        fn();
    else
        runOuter(fn, "BEGIN");
}

void Hive::write(const std::function<void()>& fn) {
    if (depth_ > 0)
        runNested(fn);
    else
        runOuter(fn, "BEGIN IMMEDIATE");
}

void Hive::transaction(const std::function<void()>& fn, bool writeLock) {
    if (depth_ > 0)
        runNested(fn);
    else
        runOuter(fn, writeLock && !readOnly_ ? "BEGIN IMMEDIATE" : "BEGIN");
}

bool Hive::keyExists(std::int64_t id) {
    if (id == kRoot) return true;
    Stmt st(*this, "SELECT 1 FROM keys WHERE id = ?");
    st.bind(1, id);
    return st.step();
}

std::optional<std::int64_t> Hive::findChild(std::int64_t parent, const std::string& name) {
    Stmt st(*this, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
    st.bind(1, parent).bind(2, foldRegistryName(name));
    if (!st.step()) return std::nullopt;
    return st.int64(0);
}

std::int64_t Hive::createChild(std::int64_t parent, const std::string& name) {
    Stmt st(*this, "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
    st.bind(1, parent).bind(2, name).bind(3, foldRegistryName(name));
    st.step();
    return sqlite3_last_insert_rowid(db_.get());
}

std::vector<std::string> Hive::childNames(std::int64_t parent) {
    Stmt st(*this, "SELECT name FROM keys WHERE parent = ? ORDER BY folded");
    st.bind(1, parent);
    return names(st);
}

bool Hive::hasChildren(std::int64_t parent) {
    Stmt st(*this, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
    st.bind(1, parent);
    return st.step();
}

void Hive::deleteTree(std::int64_t id) {
    static const char* const kTree =
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL "
        "SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) ";
    {
        Stmt st(*this, (std::string(kTree) + "DELETE FROM vals WHERE key IN (SELECT id FROM tree)").c_str());
        st.bind(1, id);
        st.step();
    }
    Stmt st(*this, (std::string(kTree) + "DELETE FROM keys WHERE id IN (SELECT id FROM tree)").c_str());
    st.bind(1, id);
    st.step();
}

void Hive::renameKey(std::int64_t id, const std::string& newName) {
    Stmt st(*this, "UPDATE keys SET name = ?, folded = ? WHERE id = ?");
    st.bind(1, newName).bind(2, foldRegistryName(newName)).bind(3, id);
    st.step();
}

std::optional<RegValue> Hive::getValue(std::int64_t key, const std::string& name) {
    Stmt st(*this, "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
    st.bind(1, key).bind(2, foldRegistryName(name));
    if (!st.step()) return std::nullopt;
    return RegValue{static_cast<RegType>(static_cast<std::uint32_t>(st.int64(0))), st.blob(1)};
}

void Hive::putValue(std::int64_t key, const std::string& name, const RegValue& value) {
    // An existing value keeps the case of its name, as on Windows.
    Stmt st(*this,
            "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?) "
            "ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data");
    st.bind(1, key)
        .bind(2, name)
        .bind(3, foldRegistryName(name))
        .bind(4, static_cast<std::int64_t>(value.type))
        .bind(5, value.data);
    st.step();
}

bool Hive::deleteValue(std::int64_t key, const std::string& name) {
    Stmt st(*this, "DELETE FROM vals WHERE key = ? AND folded = ?");
    st.bind(1, key).bind(2, foldRegistryName(name));
    st.step();
    return sqlite3_changes(db_.get()) > 0;
}

std::vector<std::string> Hive::valueNames(std::int64_t key) {
    Stmt st(*this, "SELECT name FROM vals WHERE key = ? ORDER BY folded");
    st.bind(1, key);
    return names(st);
}

}  // namespace vexa::platform
