#pragma once
#include <string>

#include "platform/base/Exception.h"

namespace vexa::platform {

// The registry class's exception. Its messages are fixed German texts that callers and
// logs match, see the factories below.
class ERegistryException : public vexa::Exception {
public:
    explicit ERegistryException(const std::string& message) : vexa::Exception(message) {}

    // "Ungültiger Datentyp für '%s'": the value exists but has another type.
    static ERegistryException invalidType(const std::string& valueName);
    // "Fehler beim Holen der Daten für '%s'": the value is missing or too large.
    static ERegistryException getDataFailed(const std::string& valueName);
    // "Fehler beim Setzen der Daten für '%s'": a value could not be written.
    static ERegistryException setDataFailed(const std::string& valueName);
    // "Erzeugung von Schlüssel %s misslungen": a key could not be created or renamed.
    static ERegistryException createKeyFailed(const std::string& keyName);
};

// The hive file itself failed: it cannot be opened or created, it is no registry hive
// (corrupt), or it stayed locked beyond the busy time-out. The message names the file.
class ERegistryHiveException : public ERegistryException {
public:
    ERegistryHiveException(const std::string& file, const std::string& message)
        : ERegistryException(message), file_(file) {}
    const std::string& file() const { return file_; }

private:
    std::string file_;
};

}  // namespace vexa::platform
