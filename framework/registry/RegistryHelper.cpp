#include "framework/registry/RegistryHelper.h"

namespace vexa {

std::int64_t TRegistryHelper::ReadInt64(platform::Registry& reg, const std::string& name) {
    // Registry::ReadQWord reads into an 8-byte buffer first ("Fehler beim Holen der
    // Daten" for a missing value or one that does not fit) and checks the type only of a
    // value that was read ("Ungültiger Datentyp").
    return static_cast<std::int64_t>(reg.ReadQWord(name));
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
