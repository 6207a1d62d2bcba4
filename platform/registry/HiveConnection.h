#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>


#include "platform/registry/HiveFileModes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vexa::platform {

// One SQLite connection to a hive file, set up for the registry: WAL journal with
// synchronous=NORMAL (a crash of the process never loses a commit; only a power cut may
// lose the last ones, as with the lazy flush of the Windows registry), a busy time-out
// for writers of other processes, the schema, and the "-wal" and "-shm" files kept when
// the last connection closes, so that a user who may read the hive but not write its
// folder can still read it (SQLite cannot make those files for such a reader). Where
// another client's close removed them, such a reader reads the file as immutable when
// no "-wal" is there (that connection is read-only and never pooled).
//
// Prepared statements are kept with the connection and used again: preparing costs more
// than running the registry's small statements. A connection is used by one thread at a
// time; an idle one may go to another thread (see HivePool).
class HiveConnection {
public:
    // How long a writer waits for another's transaction to end before its own fails.
    static constexpr int kBusyTimeoutMs = 5000;

    // Opens the file. Without create a missing file gives nullptr. With create the file
    // (and its folders, with the scheme's modes) is made when missing. A hive this user
    // may only read is opened read-only either way (a write through it is then refused as
    // such). nullptr also for a read-only hive that has no schema yet (nothing to read).
    // Raises ERegistryHiveException naming the file: "cannot be read by this user" for a
    // file this user may not read; the hint that a user who may write the hive must open
    // it once only for a reader who cannot write the folder where side files are missing;
    // else SQLite's reason.
    static std::unique_ptr<HiveConnection> open(const std::string& file, HiveAccessScheme scheme, bool create);

    ~HiveConnection();
    HiveConnection(const HiveConnection&) = delete;
    HiveConnection& operator=(const HiveConnection&) = delete;

    const std::string& file() const { return file_; }
    bool readOnly() const { return readOnly_; }
    sqlite3* db() const { return db_.get(); }
    // The file this connection has open is still the one at its path (not deleted or
    // replaced since).
    bool sameFile(dev_t dev, ino_t ino) const { return dev == dev_ && ino == ino_; }
    pid_t owner() const { return pid_; }
    // No transaction is open.
    bool idle() const;

    // The prepared statement of this SQL text, reset and unbound; a statement already in
    // use (a nested use of the same text) is prepared afresh. Give it back with release().
    sqlite3_stmt* acquire(const std::string& sql);
    void release(sqlite3_stmt* stmt);

    // The file's change stamp as this process knows it (HivePool::changeEpoch): moved on
    // when another connection committed since this one last asked (SQLite's data
    // version) or this one wrote. nullopt for a read-only connection (it may read the
    // file as immutable, which never notices a change).
    std::optional<std::uint64_t> changeStamp();

    // Raises ERegistryHiveException for a SQLite result code, naming the file.
    [[noreturn]] void fail(int rc, const std::string& what) const;
    [[noreturn]] static void fail(const std::string& file, sqlite3* db, int rc, const std::string& what);
    [[noreturn]] static void failWith(const std::string& file, int rc, const std::string& what,
                                      const std::string& detail);

    struct Closer {
        void operator()(sqlite3* db) const;
    };
    // Takes over an open, set-up connection (see open()).
    HiveConnection(std::string file, std::unique_ptr<sqlite3, Closer> db, bool readOnly);

private:
    struct Cached {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    std::string file_;
    std::unique_ptr<sqlite3, Closer> db_;
    bool readOnly_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    pid_t pid_;
    std::unordered_map<std::string, Cached> statements_;
    // Data version and total changes when changeStamp() last looked.
    std::optional<std::pair<std::int64_t, std::int64_t>> seen_;
};

}  // namespace vexa::platform
