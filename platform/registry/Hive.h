#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/HiveConnection.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistrySnapshot.h"

namespace vexa::platform {

// One open hive file: a SQLite connection with the registry's schema.
//
// keys(id, parent, name, folded): id 0 is the hive's root and is not stored; ids are
//   never reused, so a stale id of a deleted key never names another key.
// vals(key, name, folded, type, data): keyed by (key, folded).
//
// Registry objects of one thread share the connection of a hive file (see open()), so
// that transaction() joins across them. When the last of them goes, the connection goes
// back to the process's pool of idle connections (HivePool).
class Hive {
public:
    static constexpr std::int64_t kRoot = 0;

    // The connection of this thread to the file, opened when needed. Returns nullptr
    // when the file does not exist and create is false. With create (the caller is about
    // to write), missing folders, the file and its schema are made, and the files get
    // the scheme's modes.
    static std::shared_ptr<Hive> open(const std::string& file, bool create,
                                      HiveAccessScheme scheme = HiveAccessScheme::SharedWithGroup);

    ~Hive();
    Hive(const Hive&) = delete;
    Hive& operator=(const Hive&) = delete;

    const std::string& file() const { return connection_->file(); }
    bool readOnlyConnection() const { return connection_->readOnly(); }

    // Runs fn in a read transaction (or inside the running one).
    void read(const std::function<void()>& fn);
    // Runs fn in a write transaction (IMMEDIATE), or in a savepoint of the running one.
    void write(const std::function<void()>& fn);
    // transaction(): write or read kind for the outermost level.
    void transaction(const std::function<void()>& fn, bool writeLock);
    bool inTransaction() const { return depth_ > 0; }
    // Something was written through this connection since the outermost transaction began.
    bool wroteInTransaction() const;
    std::optional<std::uint64_t> changeStamp() { return connection_->changeStamp(); }

    // Key primitives (call inside read()/write()).
    bool keyExists(std::int64_t id);
    std::optional<std::int64_t> findChild(std::int64_t parent, const std::string& name);
    std::int64_t createChild(std::int64_t parent, const std::string& name);
    std::vector<std::string> childNames(std::int64_t parent);
    bool hasChildren(std::int64_t parent);
    void deleteTree(std::int64_t id);
    void renameKey(std::int64_t id, const std::string& newName);

    // Value primitives.
    std::optional<RegValue> getValue(std::int64_t key, const std::string& name);
    void putValue(std::int64_t key, const std::string& name, const RegValue& value);
    bool deleteValue(std::int64_t key, const std::string& name);
    std::vector<std::string> valueNames(std::int64_t key);
    // Every key below `id` (not `id` itself) down to `depth` levels (children are level
    // 1), and every value of `id` and of those keys.
    void readTree(std::int64_t id, std::vector<RegistrySnapshot::KeyRow>& keys,
                  std::vector<RegistrySnapshot::ValueRow>& values, std::int64_t depth);

    // Raises ERegistryHiveException for a SQLite result code, naming the file.
    [[noreturn]] void fail(int rc, const std::string& what) const;

    HiveConnection& connection() const { return *connection_; }
    // Raises the error of a write through a connection that may only read.
    [[noreturn]] void failReadOnly(const std::string& what) const;

    explicit Hive(std::unique_ptr<HiveConnection> connection);

private:
    void exec(const char* sql);
    void runOuter(const std::function<void()>& fn, const char* begin);
    void runNested(const std::function<void()>& fn);

    std::unique_ptr<HiveConnection> connection_;
    int depth_ = 0;
    std::int64_t changesAtBegin_ = 0;  // the connection's total changes when it began
};

}  // namespace vexa::platform
