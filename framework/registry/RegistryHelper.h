#pragma once
#include <cstdint>
#include <string>

#include "platform/registry/Registry.h"

namespace vexa {

using ERegistryException = platform::ERegistryException;

// Operations added to the registry class: 64-bit values and renaming a key. They work
// on the registry object's currently open key and raise ERegistryException with the
// run-time library's texts.
struct TRegistryHelper {
    // The REG_QWORD value as signed 64-bit number. A missing value or data longer than
    // 8 bytes: "Fehler beim Holen der Daten für '%s'"; another type:
    // "Ungültiger Datentyp für '%s'".
    static std::int64_t ReadInt64(platform::Registry& reg, const std::string& name);
    // Writes a REG_QWORD of 8 bytes little-endian; a failure raises
    // "Fehler beim Setzen der Daten für '%s'".
    static void WriteInt64(platform::Registry& reg, const std::string& name, std::int64_t value);
    // Renames a subkey of the current key; a failure (no such key, a key of the new name
    // exists, ...) raises "Erzeugung von Schlüssel %s misslungen" with the new name.
    static void RenameKey(platform::Registry& reg, const std::string& oldName, const std::string& newName);
};

}  // namespace vexa
