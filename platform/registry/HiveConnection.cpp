#include "platform/registry/HiveConnection.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/registry/HivePool.h"
#include "platform/registry/RegistryException.h"

namespace vexa::platform {
namespace {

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

bool isBusy(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

// A failure of the set-up that a read-only connection may not have: the file or its
// "-wal"/"-shm" files cannot be written or made by this user.
bool isWriteRefused(int rc) {
    const int primary = rc & 0xFF;
    return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM ||
           primary == SQLITE_AUTH || primary == SQLITE_IOERR;
}

// A result of the set-up that is no success, with SQLite's text for it.
struct SetUpFailure {
    int rc;
    std::string what;
    std::string detail;
    bool readOnly;  // it happened on a read-only connection
};

bool present(const std::string& name) {
    struct stat st {};
    return ::lstat(name.c_str(), &st) == 0;
}

// The first of the "-wal" and "-shm" files that is there but is no regular file (a FIFO,
// a folder, a link): SQLite only says "disk I/O error" or "unable to open" then.
std::string oddSideFile(const std::string& file) {
    for (const char* suffix : {"-wal", "-shm"}) {
        struct stat st {};
        if (::lstat((file + suffix).c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return file + suffix;
    }
    return {};
}

bool folderWritable(const std::string& file) {
    const auto slash = file.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0;
}

// This user may write the hive: the file, and its side files where they are, else the
// folder they are made in.
bool mayWrite(const std::string& file) {
    if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0) return false;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string side = file + suffix;
        if (present(side) ? ::faccessat(AT_FDCWD, side.c_str(), W_OK, AT_EACCESS) != 0 : !folderWritable(file))
            return false;
    }
    return true;
}

// Only a refusal counts: a file gone meanwhile is no matter of this user's rights.
bool readable(const std::string& file) {
    return ::faccessat(AT_FDCWD, file.c_str(), R_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EPERM);
}

// The file as an SQLite URI that opens it immutable: no locks, no "-wal" or "-shm".
// Every byte that could be taken as URI syntax is percent-encoded.
std::string immutableUri(const std::string& file) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : file) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 0xF]);
        }
    }
    return uri + "?immutable=1";
}

}  // namespace

void HiveConnection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

void HiveConnection::fail(const std::string& file, sqlite3* db, int rc, const std::string& what) {
    failWith(file, rc, what, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

void HiveConnection::failWith(const std::string& file, int rc, const std::string& what, const std::string& detail) {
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

void HiveConnection::fail(int rc, const std::string& what) const { fail(file_, db_.get(), rc, what); }

HiveConnection::HiveConnection(std::string file, std::unique_ptr<sqlite3, Closer> db, bool readOnly)
    : file_(std::move(file)), db_(std::move(db)), readOnly_(readOnly), pid_(::getpid()) {
    struct stat st {};
    if (::stat(file_.c_str(), &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
}

HiveConnection::~HiveConnection() {
    for (auto& [sql, cached] : statements_) sqlite3_finalize(cached.stmt);
}

bool HiveConnection::idle() const { return sqlite3_get_autocommit(db_.get()) != 0; }

sqlite3_stmt* HiveConnection::acquire(const std::string& sql) {
    auto [it, added] = statements_.try_emplace(sql);
    Cached& cached = it->second;
    if (!added && cached.inUse) {
        sqlite3_stmt* fresh = nullptr;
        const int rc = sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &fresh, nullptr);
        if (rc != SQLITE_OK) fail(rc, "prepare");
        return fresh;
    }
    if (!cached.stmt) {
        const int rc = sqlite3_prepare_v3(db_.get(), sql.c_str(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &cached.stmt, nullptr);
        if (rc != SQLITE_OK) {
            statements_.erase(it);
            fail(rc, "prepare");
        }
    }
    cached.inUse = true;
    return cached.stmt;
}

std::optional<std::uint64_t> HiveConnection::changeStamp() {
    if (readOnly_) return std::nullopt;
    sqlite3_stmt* stmt = acquire("PRAGMA data_version");
    const int rc = sqlite3_step(stmt);
    const std::int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    release(stmt);
    if (rc != SQLITE_ROW) fail(rc, "read the data version");
    const std::pair<std::int64_t, std::int64_t> now{version, sqlite3_total_changes64(db_.get())};
    const bool changed = seen_ != now;
    seen_ = now;
    return HivePool::instance().changeEpoch(file_, changed);
}

void HiveConnection::release(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    auto it = statements_.find(sqlite3_sql(stmt));
    if (it != statements_.end() && it->second.stmt == stmt)
        it->second.inUse = false;
    else
        sqlite3_finalize(stmt);  // prepared for a nested use only
}

std::unique_ptr<HiveConnection> HiveConnection::open(const std::string& file, HiveAccessScheme scheme, bool create) {
    struct stat st {};
    const bool exists = hiveFileExists(file, st);
    if (!exists && !create) return nullptr;
    if (create) {
        if (!exists) createHiveFile(file, scheme);
        restrictHiveFileModes(file, scheme);
    }

    auto connect = [&](int flags, const std::string& name) {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
        std::unique_ptr<sqlite3, Closer> db(raw);
        if (rc != SQLITE_OK)
            throw SetUpFailure{rc, "open", raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc),
                               (flags & SQLITE_OPEN_READONLY) != 0};
        sqlite3_extended_result_codes(db.get(), 1);
        sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
        // The last connection to close leaves the WAL files in place (see the class).
        int persist = 1;
        sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
        return db;
    };

    // Runs the set-up; false: a read-only hive without schema.
    auto setUp = [&](sqlite3* db, bool readOnly) -> bool {
        auto check = [&](int r, const char* what) {
            if (r != SQLITE_OK && r != SQLITE_ROW && r != SQLITE_DONE)
                throw SetUpFailure{r, what, sqlite3_errmsg(db), readOnly};
        };
        auto execOn = [&](const char* sql, const char* what) {
            check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), what);
        };
        auto queryInt = [&](const char* sql) {
            sqlite3_stmt* st = nullptr;
            check(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), "read schema");
            std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
            const int r = sqlite3_step(st);
            check(r, "read schema");
            if (r != SQLITE_ROW) throw SetUpFailure{SQLITE_CORRUPT, "read schema", "no result", readOnly};
            return sqlite3_column_int64(st, 0);
        };
        // The first statements read the file header: a file that is no hive fails here.
        if (!readOnly) execOn("PRAGMA journal_mode=WAL", "set journal mode");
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
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        } else if (queryInt("PRAGMA user_version") > kSchemaVersion) {
            throw ERegistryHiveException(file, "Registry hive file '" + file +
                                                   "' was written by a newer version of this software");
        }
        return true;
    };

    // Busy results while the file is set up (another process may be creating the same
    // hive: switching to WAL takes an exclusive lock that the busy handler cannot always
    // wait for) are retried until the busy time-out.
    auto openWith = [&](int flags, const std::string& name) -> std::unique_ptr<HiveConnection> {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
        auto db = connect(flags, name);
        const bool readOnly = sqlite3_db_readonly(db.get(), "main") == 1;
        while (true) {
            try {
                if (!setUp(db.get(), readOnly)) return nullptr;
                break;
            } catch (const SetUpFailure& failure) {
                if (!isBusy(failure.rc) || std::chrono::steady_clock::now() >= deadline) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        return std::make_unique<HiveConnection>(file, std::move(db), readOnly);
    };

    // Why neither connection could be set up, in words that say what helps. A user who
    // cannot read the file hears so. A reader who cannot make the "-wal" and "-shm" files
    // that the last close of another SQLite client removed (or that a hive restored from
    // its file alone lacks) needs a user who may write the hive to open it once; anyone
    // else gets SQLite's reason for the first attempt, which is the real one for a user
    // who may write.
    auto failToOpen = [&](const SetUpFailure& failure) -> std::unique_ptr<HiveConnection> {
        if (!readable(file))
            throw ERegistryHiveException(file, "Registry hive file '" + file + "' cannot be read by this user");
        std::string detail = failure.detail;
        if (const std::string odd = oddSideFile(file); !odd.empty())
            detail += "; '" + odd + "' is not a regular file";
        const bool sideFilesMissing = !present(file + "-wal") || !present(file + "-shm");
        if (sideFilesMissing && !folderWritable(file) && !isBusy(failure.rc) && isWriteRefused(failure.rc))
            detail += "; a user who may write the hive must open it once, so that its -wal and -shm files "
                      "are there for readers";
        failWith(file, failure.rc, failure.what, detail);
    };

    // A read-only connection that could not be set up. Without a "-wal" no writer is at
    // work and the file holds every commit: a reader who cannot make the side files reads
    // it as immutable, by this connection only (read-only ones are never pooled, so the
    // next read opens the hive afresh and sees a writer that came meanwhile).
    auto readWithoutSideFiles = [&](const SetUpFailure& first,
                                    const SetUpFailure& failure) -> std::unique_ptr<HiveConnection> {
        if (readable(file) && !isBusy(failure.rc) && isWriteRefused(failure.rc) && !present(file + "-wal") &&
            !folderWritable(file)) {
            try {
                return openWith(SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, immutableUri(file));
            } catch (const SetUpFailure& immutable) {
                return failToOpen(immutable);
            }
        }
        // For a user who may write, the read-write attempt failed for the real reason.
        return failToOpen(mayWrite(file) ? first : failure);
    };

    // With create the caller is about to write: a hive this user may only read is opened
    // for reading all the same, so that the write is refused in the registry's own words
    // (never one the user may write: its failure is told as it is).
    std::optional<SetUpFailure> first;
    try {
        return openWith(SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), file);
    } catch (const SetUpFailure& failure) {
        // SQLite opens a file it may not write read-only.
        if (failure.readOnly) return readWithoutSideFiles(failure, failure);
        // Without the right to write the file, its folder or its side files, the hive can
        // still be read.
        const bool retryReadOnly = !isBusy(failure.rc) && (failure.what == "open" || isWriteRefused(failure.rc)) &&
                                   (!create || !mayWrite(file));
        if (!retryReadOnly) return failToOpen(failure);
        first = failure;
    }
    try {
        return openWith(SQLITE_OPEN_READONLY, file);
    } catch (const SetUpFailure& failure) {
        return readWithoutSideFiles(*first, failure);
    }
}

}  // namespace vexa::platform
