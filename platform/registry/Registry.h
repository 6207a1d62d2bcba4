#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/RegistryException.h"

namespace vexa::platform {

// The two hives of this machine. HKEY_LOCAL_MACHINE lives in
// $VEXA_REGISTRY_DIR/machine.db (default /var/lib/vexa/registry), HKEY_CURRENT_USER in
// ${XDG_CONFIG_HOME:-~/.config}/vexa/user.db. There is one (64-bit) view only.
enum class RootKey { LocalMachine, CurrentUser };
inline constexpr RootKey HKEY_LOCAL_MACHINE = RootKey::LocalMachine;
inline constexpr RootKey HKEY_CURRENT_USER = RootKey::CurrentUser;

// Access of a registry object: ReadOnly is KEY_READ, ReadWrite is KEY_READ | KEY_WRITE.
enum class RegAccess { ReadOnly, ReadWrite };

// The Windows access masks, for code that keeps them (the 64-bit view flag changes
// nothing here: there is only that view).
inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr std::uint32_t KEY_READ = 0x20019;
inline constexpr std::uint32_t KEY_WRITE = 0x20006;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;
inline constexpr std::uint32_t KEY_WOW64_64KEY = 0x0100;
// ReadWrite when the mask allows setting values or creating subkeys, else ReadOnly.
constexpr RegAccess regAccessFromMask(std::uint32_t mask) {
    return (mask & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) ? RegAccess::ReadWrite : RegAccess::ReadOnly;
}

// Value types, numbered as on Windows.
enum class RegType : std::uint32_t {
    None = 0,          // REG_NONE
    String = 1,        // REG_SZ
    ExpandString = 2,  // REG_EXPAND_SZ
    Binary = 3,        // REG_BINARY
    DWord = 4,         // REG_DWORD (ReadInteger / WriteInteger / ReadBool / WriteBool)
    MultiString = 7,   // REG_MULTI_SZ
    QWord = 11,        // REG_QWORD
};

// "REG_SZ", "REG_DWORD", ...; "REG_NONE" for an unknown number.
std::string regTypeName(RegType type);
// The inverse of regTypeName; nullopt for an unknown name.
std::optional<RegType> regTypeFromName(const std::string& name);

// A value as stored: its type and its data in the Windows byte layout (DWORD/QWORD
// little-endian, binary as is). String data are held as UTF-8 here, a multi-string as
// its items each followed by one NUL byte.
struct RegValue {
    RegType type = RegType::None;
    std::vector<std::uint8_t> data;
};

// The value's size in bytes as Windows reports it: strings as UTF-16 with their
// terminating NUL (a multi-string with the closing extra NUL), other types as stored.
std::int64_t regDataSize(const RegValue& value);

class Hive;
enum class HiveAccessScheme;

// A registry object: a root key, an access, and a
// current key opened by OpenKey. Key paths use "\" separators. A path that begins with
// "\" is absolute (from the root); any other path is relative to the current key, or to
// the root when no key is open. Key and value names compare without
// regard to case (ASCII, Latin-1 and other common letters) and keep the case they were
// created with. The empty value name is the key's unnamed default value.
//
// Storage is a SQLite file per hive, shared safely with other processes: every write is
// one transaction; transaction() groups several. All registry objects of one thread that
// work on the same hive share one connection, so a transaction() spans them all. The
// hive's location is taken from the environment when the object is made (or its root
// changed). An object is used by one thread at a time. The machine hive's folder and
// files are for the service user and the administrators' group only, the user hive's
// for its user only (HiveFileModes.h).
//
// Failures: the German run-time texts of ERegistryException (see RegistryException.h)
// for wrong types, missing values, failed writes and keys that cannot be created;
// ERegistryHiveException naming the file when the hive file is corrupt, locked beyond
// the busy time-out (about 5 s) or cannot be opened, and when a value or key is to be
// written to a hive that this user may only read (such a hive is read as usual; see
// HiveConnection.h). Bool results:
// OpenKey, KeyExists, DeleteKey, ValueExists, DeleteValue and RenameKey report "not
// there / not possible" as false.
class Registry {
public:
    // A local registry object; without a root given, HKEY_CURRENT_USER.
    explicit Registry(RootKey root = RootKey::CurrentUser, RegAccess access = RegAccess::ReadWrite);
    // The access given as a Windows access mask, e.g. KEY_READ | KEY_WOW64_64KEY.
    Registry(RootKey root, std::uint32_t accessMask) : Registry(root, regAccessFromMask(accessMask)) {}
    ~Registry();
    Registry(Registry&&) noexcept;
    Registry& operator=(Registry&&) noexcept;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // A registry object on another machine's HKEY_LOCAL_MACHINE: the hive
    // $VEXA_REGISTRY_DIR/remote/<NAME>/machine.db (leading "\\" of a UNC name removed,
    // the folder name matched without regard to case). Raises ERegistryException when
    // there is no such hive, or for HKEY_CURRENT_USER (no remote user hive, as on
    // Windows); never falls back to the local registry. A folder on the way that this user
    // may not enter raises ERegistryHiveException ("cannot be read by this user").
    static Registry connect(const std::string& machineName, RootKey root = RootKey::LocalMachine,
                            RegAccess access = RegAccess::ReadWrite);
    // Connects this object to the named machine's hive as connect()
    // does; false (object unchanged) when there is no such hive (raises for a folder on
    // the way that this user may not enter).
    bool RegistryConnect(const std::string& machineName);
    // The connected machine, empty for the local registry.
    const std::string& MachineName() const { return machine_; }

    // Changing the root key or the access closes the current key.
    RootKey GetRootKey() const { return root_; }
    void SetRootKey(RootKey root);
    RegAccess GetAccess() const { return access_; }
    void SetAccess(RegAccess access);
    // The hive file this object works on.
    std::string HiveFile() const;

    // Opens a key (see the path rule above); creates the missing keys of the path when
    // canCreate is true and the object is writable. False when the key does not exist (or
    // cannot be created); the previous current key then stays open.
    bool OpenKey(const std::string& key, bool canCreate);
    // Opens an existing key for reading only (writes through it fail).
    bool OpenKeyReadOnly(const std::string& key);
    void CloseKey();
    // The path of the current key as it was opened, without leading "\"; empty when no key
    // is open (or the root is).
    const std::string& CurrentPath() const { return currentPath_; }
    bool HasCurrentKey() const { return currentKey_.has_value(); }

    bool KeyExists(const std::string& key);
    // Creates the key and any missing parents; true also when it existed already. Raises
    // "Erzeugung von Schlüssel %s misslungen" when it cannot be created.
    bool CreateKey(const std::string& key);
    // Deletes the key with all its subkeys and values; false when it does not exist.
    bool DeleteKey(const std::string& key);
    // Renames a subkey of the current key (oldName may be a relative path; newName is a
    // plain name within the same parent). Atomic; false when the old key is missing, a
    // key of the new name exists already (other than the old key itself, so changing
    // only the case works) or the name is not valid. Subkeys and values move along.
    bool RenameKey(const std::string& oldName, const std::string& newName);
    bool HasSubKeys();

    // Names of the current key's subkeys / values (the root's when no key is open), in
    // case-insensitive name order, with their stored case. The default value appears as "".
    std::vector<std::string> GetKeyNames();
    std::vector<std::string> GetValueNames();

    bool ValueExists(const std::string& name);
    bool DeleteValue(const std::string& name);
    // The value's type; nullopt when the value does not exist.
    std::optional<RegType> GetDataType(const std::string& name);
    // The value's size in bytes as Windows reports it (strings as UTF-16 with their
    // terminating NUL); -1 when the value does not exist.
    std::int64_t GetDataSize(const std::string& name);
    // The raw value; nullopt when it does not exist.
    std::optional<RegValue> GetData(const std::string& name);
    // Writes a raw value (type and data as described at RegValue).
    void PutData(const std::string& name, const RegValue& value);

    // REG_SZ or REG_EXPAND_SZ (returned unexpanded); "" when the value is missing;
    // another type raises "Ungültiger Datentyp".
    std::string ReadString(const std::string& name);
    void WriteString(const std::string& name, const std::string& value);
    void WriteExpandString(const std::string& name, const std::string& value);
    // REG_MULTI_SZ; empty when missing; another type raises "Ungültiger Datentyp".
    std::vector<std::string> ReadMultiString(const std::string& name);
    void WriteMultiString(const std::string& name, const std::vector<std::string>& items);

    // REG_DWORD. Missing, or data longer than 4 bytes (of any type, sized as Windows
    // does: a string as UTF-16 with its NUL): "Fehler beim Holen der Daten"; a value
    // that fits but has another type: "Ungültiger Datentyp".
    std::int32_t ReadInteger(const std::string& name);
    void WriteInteger(const std::string& name, std::int32_t value);
    std::uint32_t ReadDWord(const std::string& name);
    void WriteDWord(const std::string& name, std::uint32_t value);
    // ReadInteger != 0; WriteBool stores DWORD 1 or 0.
    bool ReadBool(const std::string& name);
    void WriteBool(const std::string& name, bool value);
    // REG_QWORD, 8 bytes little-endian. Missing or longer than 8 bytes (sized as for
    // ReadDWord): "Fehler beim Holen der Daten"; another type: "Ungültiger Datentyp".
    std::uint64_t ReadQWord(const std::string& name);
    void WriteQWord(const std::string& name, std::uint64_t value);

    // REG_BINARY (REG_NONE accepted too); empty when the value is
    // missing; another type raises "Ungültiger Datentyp".
    std::vector<std::uint8_t> ReadBinaryData(const std::string& name);
    void WriteBinaryData(const std::string& name, const std::vector<std::uint8_t>& data);
    // ReadFloat/ReadTime/ReadDateTime: a double as 8 bytes of REG_BINARY.
    // Missing: "Fehler beim Holen der Daten"; another type or size: "Ungültiger Datentyp".
    double ReadFloat(const std::string& name);
    void WriteFloat(const std::string& name, double value);
    double ReadTime(const std::string& name) { return ReadFloat(name); }
    void WriteTime(const std::string& name, double value) { WriteFloat(name, value); }
    double ReadDateTime(const std::string& name) { return ReadFloat(name); }
    void WriteDateTime(const std::string& name, double value) { WriteFloat(name, value); }

    // Runs fn inside one transaction of this object's hive: its reads and writes are
    // atomic against other processes and threads (a writable object takes the hive's
    // write lock at the start, so a read-modify-write never loses an update). When fn
    // raises, everything it wrote is undone and the exception passes on. A nested call
    // (through any registry object of this thread on the same hive) joins the outer
    // transaction; an exception inside it undoes only the nested part's writes. A
    // read-only object's transaction is a consistent snapshot for reading.
    void transaction(const std::function<void()>& fn);

    // A number that stays the same only while the hive file stays unchanged, whoever
    // writes it (this process or another): a reader that keeps what it read under the
    // stamp it took before reading may use it again while the stamp is equal. nullopt when
    // the hive does not exist or this user may only read it. Inside a transaction the
    // stamp covers its own uncommitted writes too; what was read there must not be kept.
    std::optional<std::uint64_t> ChangeStamp();
    // A transaction() of this thread on this object's hive is running; WroteInTransaction:
    // and something was written in it (what is read then may still be undone).
    bool InTransaction();
    bool WroteInTransaction();

private:
    friend class RegistrySnapshot;
    Hive& hive();
    Hive* existingHive();
    HiveAccessScheme scheme() const;
    std::int64_t currentKeyId() const { return currentKey_ ? *currentKey_ : 0; }
    bool currentWritable() const;
    std::optional<RegValue> readValue(const std::string& name);
    void writeValue(const std::string& name, RegType type, std::vector<std::uint8_t> data);
    bool openKey(const std::string& key, bool canCreate, bool writable);

    RootKey root_;
    RegAccess access_;
    std::string machine_;                   // empty: local
    std::string file_;                      // hive file of root_ (and machine_)
    std::shared_ptr<Hive> hive_;            // opened on first use
    std::optional<std::int64_t> currentKey_;  // id of the open key; 0 = root
    bool currentKeyWritable_ = false;
    std::string currentPath_;
};

}  // namespace vexa::platform
