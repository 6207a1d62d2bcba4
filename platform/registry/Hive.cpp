#include "platform/registry/Hive.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/registry/HivePool.h"
#include "platform/registry/NameFolding.h"

namespace vexa::platform {
namespace {

// A statement of the connection's cache for the length of its scope: given back reset
// and unbound. Values are always bound.
class Stmt {
public:
    Stmt(const Hive& hive, const std::string& sql) : connection_(hive.connection()), stmt_(connection_.acquire(sql)) {}
    ~Stmt() { connection_.release(stmt_); }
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
        connection_.fail(rc, "statement");
    }
    // Runs a statement that returns no rows.
    void run() {
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) connection_.fail(rc, sqlite3_sql(stmt_));
    }
    // The result code of one step, for the caller to judge.
    int stepResult() { return sqlite3_step(stmt_); }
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
        if (rc != SQLITE_OK) connection_.fail(rc, "bind");
        return *this;
    }
    HiveConnection& connection_;
    sqlite3_stmt* stmt_;
};

std::vector<std::string> names(Stmt& st) {
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.text(0));
    return out;
}

}  // namespace

Hive::Hive(std::unique_ptr<HiveConnection> connection) : connection_(std::move(connection)) {}

Hive::~Hive() {
    // A transaction is never left open here (runOuter ends every one it begins).
    if (depth_ == 0) HivePool::instance().give(std::move(connection_));
}

std::shared_ptr<Hive> Hive::open(const std::string& fileName, bool create, HiveAccessScheme scheme) {
    namespace fs = std::filesystem;
    const std::string file = fs::absolute(fs::path(fileName)).lexically_normal().string();

    struct stat st {};
    const bool exists = hiveFileExists(file, st);
    if (!exists && !create) return nullptr;
    // Opened for writing: a hive that grants more than the scheme loses it now.
    if (exists && create && (st.st_mode & 07777 & ~hiveModes(scheme).file) != 0) restrictHiveFileModes(file, scheme);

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

    std::unique_ptr<HiveConnection> connection;
    if (exists) connection = HivePool::instance().take(file, st.st_dev, st.st_ino);
    if (!connection) connection = HiveConnection::open(file, scheme, create);
    if (!connection) return nullptr;
    auto hive = std::make_shared<Hive>(std::move(connection));
    cache[file] = Entry{::getpid(), hive};
    return hive;
}

void Hive::fail(int rc, const std::string& what) const { connection_->fail(rc, what); }

void Hive::failReadOnly(const std::string& what) const {
    throw ERegistryHiveException(file(), "Registry hive file '" + file() +
                                             "' can only be read by this user: " + what + " is not possible");
}

void Hive::exec(const char* sql) { Stmt(*this, sql).run(); }

bool Hive::wroteInTransaction() const {
    return depth_ > 0 && sqlite3_total_changes64(connection_->db()) != changesAtBegin_;
}

void Hive::runOuter(const std::function<void()>& fn, const char* begin) {
    // Writers of this process queue for the hive one after another (see writerGate);
    // the gate is held until the transaction has ended either way.
    std::unique_lock<std::timed_mutex> gate;
    if (std::string_view(begin) == "BEGIN IMMEDIATE")
        gate = std::unique_lock(*HivePool::instance().writerGate(file()),
                                std::chrono::milliseconds(HiveConnection::kBusyTimeoutMs));
    exec(begin);
    changesAtBegin_ = sqlite3_total_changes64(connection_->db());
    depth_ = 1;
    try {
        fn();
    } catch (...) {
        depth_ = 0;
        if (!connection_->idle()) sqlite3_exec(connection_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    depth_ = 0;
    Stmt commit(*this, "COMMIT");
    const int rc = commit.stepResult();
    if (rc != SQLITE_DONE) {
        if (!connection_->idle()) sqlite3_exec(connection_->db(), "ROLLBACK", nullptr, nullptr, nullptr);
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
        if (!connection_->idle())
            sqlite3_exec(connection_->db(), "ROLLBACK TO vexa_nested; RELEASE vexa_nested", nullptr, nullptr,
                         nullptr);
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
        runOuter(fn, writeLock && !readOnlyConnection() ? "BEGIN IMMEDIATE" : "BEGIN");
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
    return sqlite3_last_insert_rowid(connection_->db());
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
        Stmt st(*this, std::string(kTree) + "DELETE FROM vals WHERE key IN (SELECT id FROM tree)");
        st.bind(1, id);
        st.step();
    }
    Stmt st(*this, std::string(kTree) + "DELETE FROM keys WHERE id IN (SELECT id FROM tree)");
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
    return sqlite3_changes(connection_->db()) > 0;
}

std::vector<std::string> Hive::valueNames(std::int64_t key) {
    Stmt st(*this, "SELECT name FROM vals WHERE key = ? ORDER BY folded");
    st.bind(1, key);
    return names(st);
}

void Hive::readTree(std::int64_t id, std::vector<RegistrySnapshot::KeyRow>& keys,
                    std::vector<RegistrySnapshot::ValueRow>& values, std::int64_t depth) {
    // The walk stops at the depth asked for: a reader of a few levels never visits the
    // keys below them, however many there are.
    static const char* const kTree =
        "WITH RECURSIVE tree(id, parent, name, folded, depth) AS (SELECT ?1, NULL, NULL, NULL, 0 UNION ALL "
        "SELECT keys.id, keys.parent, keys.name, keys.folded, tree.depth + 1 FROM keys JOIN tree "
        "ON keys.parent = tree.id WHERE tree.depth < ?2) ";
    {
        Stmt st(*this, std::string(kTree) + "SELECT id, parent, name, folded FROM tree WHERE id <> ?1");
        st.bind(1, id);
        st.bind(2, depth);
        while (st.step()) keys.push_back({st.int64(0), st.int64(1), st.text(2), st.text(3)});
    }
    Stmt st(*this, std::string(kTree) +
                       "SELECT vals.key, vals.name, vals.folded, vals.type, vals.data FROM tree JOIN vals ON vals.key = tree.id");
    st.bind(1, id);
    st.bind(2, depth);
    while (st.step())
        values.push_back({st.int64(0), st.text(1), st.text(2),
                          RegValue{static_cast<RegType>(static_cast<std::uint32_t>(st.int64(3))), st.blob(4)}});
}

}  // namespace vexa::platform
