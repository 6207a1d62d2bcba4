#include "framework/registry/RegistryHelper.h"

namespace vexa {

std::int64_t TRegistryHelper::ReadInt64(platform::Registry& reg, const std::string& name) {
    // Read into an 8-byte buffer first: a missing value or one that does not fit fails
    // the read itself; only a value that was read has its type checked.
    const auto value = reg.GetData(name);
    if (!value || platform::regDataSize(*value) > 8)
        throw ERegistryException::getDataFailed(name);
    if (value->type != platform::RegType::QWord) throw ERegistryException::invalidType(name);
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < value->data.size(); ++i)
        bits |= static_cast<std::uint64_t>(value->data[i]) << (8 * i);
    return static_cast<std::int64_t>(bits);
}

void TRegistryHelper::WriteInt64(platform::Registry& reg, const std::string& name, std::int64_t value) {
    // Registry::WriteQWord raises "Fehler beim Setzen der Daten für '%s'" on failure;
    // a hive-level failure names the file instead and passes on as it is.
    reg.WriteQWord(name, static_cast<std::uint64_t>(value));
}

void TRegistryHelper::RenameKey(platform::Registry& reg, const std::string& oldName, const std::string& newName) {
    if (!reg.RenameKey(oldName, newName)) throw ERegistryException::createKeyFailed(newName);
}

}  // namespace vexa
