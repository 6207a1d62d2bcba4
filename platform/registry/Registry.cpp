#include "platform/registry/Registry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/registry/Hive.h"
#include "platform/registry/HiveFileModes.h"
#include "platform/registry/KeyPath.h"
#include "platform/registry/NameFolding.h"
#include "platform/registry/RegValueDecode.h"
#include "platform/text/Utf.h"

namespace vexa::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxKeyNameUnits = 255;  // the Windows limit of one key name

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

fs::path registryDir() {
    const std::string dir = env("VEXA_REGISTRY_DIR");
    return dir.empty() ? fs::path("/var/lib/vexa/registry") : fs::path(dir);
}

fs::path userConfigDir() {
    const std::string xdg = env("XDG_CONFIG_HOME");
    if (!xdg.empty() && fs::path(xdg).is_absolute()) return xdg;
    std::string home = env("HOME");
    if (home.empty()) {
        struct passwd pw {};
        struct passwd* found = nullptr;
        std::vector<char> buf(16384);
        if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
            home = found->pw_dir;
    }
    return fs::path(home.empty() ? "/" : home) / ".config";
}

std::string localHiveFile(RootKey root) {
    return (root == RootKey::LocalMachine ? registryDir() / "machine.db" : userConfigDir() / "vexa" / "user.db")
        .string();
}

// The hive of a remote machine's HKEY_LOCAL_MACHINE, matched without regard to case.
std::optional<std::string> remoteHiveFile(const std::string& machineName) {
    std::string name = machineName;
    while (!name.empty() && name.front() == '\\') name.erase(0, 1);
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        return std::nullopt;
    const fs::path dir = registryDir() / "remote";
    // A folder this user may not enter is told as such, not as a missing machine.
    auto hiveIn = [](const fs::path& folder) -> std::optional<std::string> {
        const std::string file = (folder / "machine.db").string();
        struct stat st {};
        if (hiveFileExists(file, st) && S_ISREG(st.st_mode)) return file;
        return std::nullopt;
    };
    if (auto file = hiveIn(dir / name)) return file;
    const std::string folded = foldRegistryName(name);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (foldRegistryName(it->path().filename().string()) == folded)
            if (auto file = hiveIn(it->path())) return file;
    }
    return std::nullopt;
}

std::string stripMachine(const std::string& machineName) {
    std::string name = machineName;
    while (!name.empty() && name.front() == '\\') name.erase(0, 1);
    return name;
}

bool validKeyName(const std::string& name) {
    return !name.empty() && name.find('\\') == std::string::npos && name.find('\0') == std::string::npos &&
           utf16Length(name) <= kMaxKeyNameUnits;
}

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

std::int64_t regDataSize(const RegValue& v) {
    switch (v.type) {
        case RegType::String:
        case RegType::ExpandString: {
            // Every character counts, embedded NULs too (Windows stores the whole
            // string), plus the terminating NUL unless the data carry it already.
            const std::string text(v.data.begin(), v.data.end());
            const bool terminated = !text.empty() && text.back() == '\0';
            return static_cast<std::int64_t>((utf16Length(text) + (terminated ? 0 : 1)) * 2);
        }
        case RegType::MultiString: {
            std::int64_t size = 2;
            for (const auto& item : splitRegMultiString(v.data))
                size += static_cast<std::int64_t>((utf16Length(item) + 1) * 2);
            return size;
        }
        default:
            return static_cast<std::int64_t>(v.data.size());
    }
}

namespace {

template <typename T>
std::vector<std::uint8_t> littleEndian(T value) {
    std::vector<std::uint8_t> out(sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

const std::pair<RegType, const char*> kTypeNames[] = {
    {RegType::None, "REG_NONE"},          {RegType::String, "REG_SZ"},
    {RegType::ExpandString, "REG_EXPAND_SZ"}, {RegType::Binary, "REG_BINARY"},
    {RegType::DWord, "REG_DWORD"},        {RegType::MultiString, "REG_MULTI_SZ"},
    {RegType::QWord, "REG_QWORD"},
};

}  // namespace

std::string regTypeName(RegType type) {
    for (const auto& [t, n] : kTypeNames)
        if (t == type) return n;
    return "REG_NONE";
}

std::optional<RegType> regTypeFromName(const std::string& name) {
    const std::string folded = foldRegistryName(name);
    for (const auto& [t, n] : kTypeNames)
        if (folded == n) return t;
    return std::nullopt;
}

// --- construction -----------------------------------------------------------------

Registry::Registry(RootKey root, RegAccess access) : root_(root), access_(access), file_(localHiveFile(root)) {}

Registry::~Registry() = default;
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;

Registry Registry::connect(const std::string& machineName, RootKey root, RegAccess access) {
    Registry reg(root, access);
    if (stripMachine(machineName).empty()) return reg;  // no name: this machine, as on Windows
    if (root != RootKey::LocalMachine)
        throw ERegistryException("Cannot connect to the registry of machine '" + machineName +
                                 "': only HKEY_LOCAL_MACHINE can be opened remotely");
    if (!reg.RegistryConnect(machineName))
        throw ERegistryException("Cannot connect to the registry of machine '" + machineName +
                                 "': no registry hive " +
                                 (registryDir() / "remote" / stripMachine(machineName) / "machine.db").string());
    return reg;
}

bool Registry::RegistryConnect(const std::string& machineName) {
    if (stripMachine(machineName).empty()) return true;
    if (root_ != RootKey::LocalMachine) return false;
    const auto file = remoteHiveFile(machineName);
    if (!file) return false;
    CloseKey();
    machine_ = stripMachine(machineName);
    file_ = *file;
    hive_.reset();
    return true;
}

void Registry::SetRootKey(RootKey root) {
    if (root == root_) return;
    if (!machine_.empty() && root != RootKey::LocalMachine)
        throw ERegistryException("Cannot open HKEY_CURRENT_USER of machine '" + machine_ + "'");
    CloseKey();
    root_ = root;
    file_ = localHiveFile(root);
    hive_.reset();
}

void Registry::SetAccess(RegAccess access) {
    CloseKey();
    access_ = access;
}

std::string Registry::HiveFile() const { return file_; }

HiveAccessScheme Registry::scheme() const {
    return root_ == RootKey::CurrentUser ? HiveAccessScheme::Private : HiveAccessScheme::SharedWithGroup;
}

Hive* Registry::existingHive() {
    if (!hive_) hive_ = Hive::open(file_, false, scheme());
    return hive_.get();
}

std::optional<std::uint64_t> Registry::ChangeStamp() {
    Hive* h = existingHive();
    return h ? h->changeStamp() : std::nullopt;
}

bool Registry::InTransaction() {
    Hive* h = existingHive();
    return h && h->inTransaction();
}

bool Registry::WroteInTransaction() {
    Hive* h = existingHive();
    return h && h->wroteInTransaction();
}

Hive& Registry::hive() {
    // A remote hive is never created here: connect() found it, it must still be there.
    if (!hive_) hive_ = Hive::open(file_, machine_.empty(), scheme());
    if (!hive_) throw ERegistryHiveException(file_, "Registry hive file '" + file_ + "' does not exist");
    return *hive_;
}

bool Registry::currentWritable() const {
    return access_ == RegAccess::ReadWrite && (!currentKey_ || currentKeyWritable_);
}

// --- keys ---------------------------------------------------------------------------

bool Registry::openKey(const std::string& key, bool canCreate, bool writable) {
    const KeyPath path = parseKeyPath(key);
    const std::int64_t base = path.absolute ? Hive::kRoot : currentKeyId();
    bool create = canCreate && access_ == RegAccess::ReadWrite;
    for (const auto& part : path.parts) create = create && validKeyName(part);
    Hive* h = create ? &hive() : existingHive();
    if (!h) return false;
    if (h->readOnlyConnection()) create = false;

    std::optional<std::int64_t> id;
    auto walk = [&] {
        if (!h->keyExists(base)) return;
        std::int64_t cur = base;
        for (const auto& part : path.parts) {
            auto child = h->findChild(cur, part);
            if (!child && !create) return;
            cur = child ? *child : h->createChild(cur, part);
        }
        id = cur;
    };
    if (create)
        h->write(walk);
    else
        h->read(walk);
    if (!id) return false;

    std::string newPath = joinKeyPath(path.parts);
    if (!path.absolute && currentKey_ && !currentPath_.empty())
        newPath = newPath.empty() ? currentPath_ : currentPath_ + "\\" + newPath;
    currentKey_ = *id;
    currentKeyWritable_ = writable && access_ == RegAccess::ReadWrite;
    currentPath_ = std::move(newPath);
    return true;
}

bool Registry::OpenKey(const std::string& key, bool canCreate) { return openKey(key, canCreate, true); }

bool Registry::OpenKeyReadOnly(const std::string& key) { return openKey(key, false, false); }

void Registry::CloseKey() {
    currentKey_.reset();
    currentKeyWritable_ = false;
    currentPath_.clear();
}

bool Registry::KeyExists(const std::string& key) {
    const KeyPath path = parseKeyPath(key);
    const std::int64_t base = path.absolute ? Hive::kRoot : currentKeyId();
    Hive* h = existingHive();
    if (!h) return false;
    bool found = false;
    h->read([&] {
        if (!h->keyExists(base)) return;
        std::int64_t cur = base;
        for (const auto& part : path.parts) {
            auto child = h->findChild(cur, part);
            if (!child) return;
            cur = *child;
        }
        found = true;
    });
    return found;
}

bool Registry::CreateKey(const std::string& key) {
    const KeyPath path = parseKeyPath(key);
    const std::int64_t base = path.absolute ? Hive::kRoot : currentKeyId();
    bool possible = access_ == RegAccess::ReadWrite && !path.parts.empty();
    for (const auto& part : path.parts) possible = possible && validKeyName(part);
    if (!possible) throw ERegistryException::createKeyFailed(key);
    Hive& h = hive();
    if (h.readOnlyConnection()) h.failReadOnly("creating the key " + key);
    bool done = false;
    h.write([&] {
        if (!h.keyExists(base)) return;
        std::int64_t cur = base;
        for (const auto& part : path.parts) {
            auto child = h.findChild(cur, part);
            cur = child ? *child : h.createChild(cur, part);
        }
        done = true;
    });
    if (!done) throw ERegistryException::createKeyFailed(key);
    return true;
}

bool Registry::DeleteKey(const std::string& key) {
    const KeyPath path = parseKeyPath(key);
    if (path.parts.empty() || access_ != RegAccess::ReadWrite) return false;  // never the root
    const std::int64_t base = path.absolute ? Hive::kRoot : currentKeyId();
    Hive* h = existingHive();
    if (!h || h->readOnlyConnection()) return false;
    bool deleted = false;
    h->write([&] {
        if (!h->keyExists(base)) return;
        std::int64_t cur = base;
        for (const auto& part : path.parts) {
            auto child = h->findChild(cur, part);
            if (!child) return;
            cur = *child;
        }
        h->deleteTree(cur);
        deleted = true;
    });
    return deleted;
}

bool Registry::RenameKey(const std::string& oldName, const std::string& newName) {
    const KeyPath path = parseKeyPath(oldName);
    if (path.parts.empty() || path.absolute || !validKeyName(newName) || access_ != RegAccess::ReadWrite)
        return false;
    Hive* h = existingHive();
    if (!h || h->readOnlyConnection()) return false;
    bool renamed = false;
    h->write([&] {
        std::int64_t parent = currentKeyId();
        if (!h->keyExists(parent)) return;
        std::int64_t cur = parent;
        for (const auto& part : path.parts) {
            parent = cur;
            auto child = h->findChild(cur, part);
            if (!child) return;
            cur = *child;
        }
        const auto target = h->findChild(parent, newName);
        if (target && *target != cur) return;
        h->renameKey(cur, newName);
        renamed = true;
    });
    return renamed;
}

bool Registry::HasSubKeys() {
    Hive* h = existingHive();
    if (!h) return false;
    bool any = false;
    h->read([&] { any = h->hasChildren(currentKeyId()); });
    return any;
}

std::vector<std::string> Registry::GetKeyNames() {
    Hive* h = existingHive();
    std::vector<std::string> out;
    if (h) h->read([&] { out = h->childNames(currentKeyId()); });
    return out;
}

std::vector<std::string> Registry::GetValueNames() {
    Hive* h = existingHive();
    std::vector<std::string> out;
    if (h) h->read([&] { out = h->valueNames(currentKeyId()); });
    return out;
}

// --- values -------------------------------------------------------------------------

std::optional<RegValue> Registry::readValue(const std::string& name) {
    Hive* h = existingHive();
    std::optional<RegValue> v;
    if (h) h->read([&] { v = h->getValue(currentKeyId(), name); });
    return v;
}

void Registry::writeValue(const std::string& name, RegType type, std::vector<std::uint8_t> data) {
    if (!currentWritable()) throw ERegistryException::setDataFailed(name);
    Hive& h = hive();
    if (h.readOnlyConnection()) h.failReadOnly("writing the value '" + name + "'");
    bool written = false;
    const RegValue value{type, std::move(data)};
    h.write([&] {
        // The key may have been deleted by someone else since it was opened.
        if (!h.keyExists(currentKeyId())) return;
        h.putValue(currentKeyId(), name, value);
        written = true;
    });
    if (!written) throw ERegistryException::setDataFailed(name);
}

bool Registry::ValueExists(const std::string& name) { return readValue(name).has_value(); }

bool Registry::DeleteValue(const std::string& name) {
    if (!currentWritable()) return false;
    Hive* h = existingHive();
    if (!h || h->readOnlyConnection()) return false;
    bool deleted = false;
    h->write([&] { deleted = h->deleteValue(currentKeyId(), name); });
    return deleted;
}

std::optional<RegType> Registry::GetDataType(const std::string& name) {
    auto v = readValue(name);
    if (!v) return std::nullopt;
    return v->type;
}

std::int64_t Registry::GetDataSize(const std::string& name) {
    auto v = readValue(name);
    return v ? regDataSize(*v) : -1;
}

std::optional<RegValue> Registry::GetData(const std::string& name) { return readValue(name); }

void Registry::PutData(const std::string& name, const RegValue& value) { writeValue(name, value.type, value.data); }

std::string Registry::ReadString(const std::string& name) { return decodeRegString(readValue(name), name); }

void Registry::WriteString(const std::string& name, const std::string& value) {
    writeValue(name, RegType::String, bytesOf(value));
}

void Registry::WriteExpandString(const std::string& name, const std::string& value) {
    writeValue(name, RegType::ExpandString, bytesOf(value));
}

std::vector<std::string> Registry::ReadMultiString(const std::string& name) {
    return decodeRegMultiString(readValue(name), name);
}

void Registry::WriteMultiString(const std::string& name, const std::vector<std::string>& items) {
    std::vector<std::uint8_t> data;
    for (const auto& item : items) {
        if (item.find('\0') != std::string::npos) throw ERegistryException::setDataFailed(name);
        data.insert(data.end(), item.begin(), item.end());
        data.push_back(0);
    }
    writeValue(name, RegType::MultiString, std::move(data));
}

std::uint32_t Registry::ReadDWord(const std::string& name) { return decodeRegDWord(readValue(name), name); }

void Registry::WriteDWord(const std::string& name, std::uint32_t value) {
    writeValue(name, RegType::DWord, littleEndian(value));
}

std::int32_t Registry::ReadInteger(const std::string& name) { return static_cast<std::int32_t>(ReadDWord(name)); }

void Registry::WriteInteger(const std::string& name, std::int32_t value) {
    WriteDWord(name, static_cast<std::uint32_t>(value));
}

bool Registry::ReadBool(const std::string& name) { return ReadDWord(name) != 0; }

void Registry::WriteBool(const std::string& name, bool value) { WriteDWord(name, value ? 1 : 0); }

std::uint64_t Registry::ReadQWord(const std::string& name) { return decodeRegQWord(readValue(name), name); }

void Registry::WriteQWord(const std::string& name, std::uint64_t value) {
    writeValue(name, RegType::QWord, littleEndian(value));
}

std::vector<std::uint8_t> Registry::ReadBinaryData(const std::string& name) {
    return decodeRegBinary(readValue(name), name);
}

void Registry::WriteBinaryData(const std::string& name, const std::vector<std::uint8_t>& data) {
    writeValue(name, RegType::Binary, data);
}

double Registry::ReadFloat(const std::string& name) { return decodeRegFloat(readValue(name), name); }

void Registry::WriteFloat(const std::string& name, double value) {
    std::vector<std::uint8_t> data(sizeof value);
    std::memcpy(data.data(), &value, sizeof value);
    writeValue(name, RegType::Binary, std::move(data));
}

// --- transactions -------------------------------------------------------------------

void Registry::transaction(const std::function<void()>& fn) {
    const bool writable = access_ == RegAccess::ReadWrite;
    Hive* h = writable ? &hive() : existingHive();
    if (!h) {
        fn();  // a read-only object on a hive that does not exist yet: nothing to isolate
        return;
    }
    h->transaction(fn, writable);
}

// --- exception texts ----------------------------------------------------------------

ERegistryException ERegistryException::invalidType(const std::string& valueName) {
    return ERegistryException("Ungültiger Datentyp für '" + valueName + "'");
}

ERegistryException ERegistryException::getDataFailed(const std::string& valueName) {
    return ERegistryException("Fehler beim Holen der Daten für '" + valueName + "'");
}

ERegistryException ERegistryException::setDataFailed(const std::string& valueName) {
    return ERegistryException("Fehler beim Setzen der Daten für '" + valueName + "'");
}

ERegistryException ERegistryException::createKeyFailed(const std::string& keyName) {
    return ERegistryException("Erzeugung von Schlüssel " + keyName + " misslungen");
}

}  // namespace vexa::platform
