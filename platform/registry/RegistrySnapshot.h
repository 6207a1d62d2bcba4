#pragma once
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace vexa::platform {

// A copy of one key with all its subkeys and values, read from the hive in one read
// (two statements in one transaction) instead of a statement per key and value: what a
// reader of a whole branch (the mail service's settings with hundreds of connections)
// needs. It reads like a read-only Registry object: a current key opened by a path (an
// absolute path must lie inside the copied key), names compared without regard to case,
// enumeration in case-insensitive name order, and the typed reads with the registry
// object's rules and texts. It never touches the hive again: what others write later is not in it.
class RegistrySnapshot {
public:
    // Copies the key (a path as for Registry::OpenKey, relative to the object's open
    // key) through the registry object's hive connection, within its transaction when one
    // is running. nullopt when the hive or the key does not exist. With a depth, only
    // that many levels of subkeys are copied (1: the key's own subkeys with their values,
    // none of theirs): the copy then shows no key below them.
    static std::optional<RegistrySnapshot> Read(Registry& registry, const std::string& key,
                                                std::int64_t depth = std::numeric_limits<std::int64_t>::max());

    // Rows as the hive holds them (names with their folded form): keys with their
    // parent, values with their key.
    struct KeyRow {
        std::int64_t id;
        std::int64_t parent;
        std::string name;
        std::string folded;
    };
    struct ValueRow {
        std::int64_t key;
        std::string name;
        std::string folded;
        RegValue value;
    };
    // The copy of the key `rootId` whose absolute path is rootPath, from the rows of its
    // subkeys (in any order) and of its and their values.
    RegistrySnapshot(std::vector<std::string> rootPath, std::int64_t rootId, const std::vector<KeyRow>& keys,
                     std::vector<ValueRow> values);

    RegistrySnapshot(RegistrySnapshot&&) noexcept;
    RegistrySnapshot& operator=(RegistrySnapshot&&) noexcept;
    ~RegistrySnapshot();

    // Opens a key of the copy; false (the current key stays) when it is not there.
    bool OpenKeyReadOnly(const std::string& key);
    // Back to the copied key itself.
    void CloseKey();
    bool KeyExists(const std::string& key) const;
    // The absolute path of the current key, without leading "\".
    std::string CurrentPath() const;

    std::vector<std::string> GetKeyNames() const;
    std::vector<std::string> GetValueNames() const;
    bool ValueExists(const std::string& name) const;
    std::optional<RegType> GetDataType(const std::string& name) const;
    std::optional<RegValue> GetData(const std::string& name) const;

    std::string ReadString(const std::string& name) const;
    std::vector<std::string> ReadMultiString(const std::string& name) const;
    std::int32_t ReadInteger(const std::string& name) const;
    std::uint32_t ReadDWord(const std::string& name) const;
    bool ReadBool(const std::string& name) const;
    std::uint64_t ReadQWord(const std::string& name) const;
    std::vector<std::uint8_t> ReadBinaryData(const std::string& name) const;
    double ReadFloat(const std::string& name) const;

private:
    struct Node;
    const Node* find(const std::string& key) const;
    const RegValue* value(const std::string& name) const;

    std::vector<std::string> rootPath_;
    std::unique_ptr<Node> root_;
    const Node* current_;
};

}  // namespace vexa::platform
