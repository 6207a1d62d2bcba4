#pragma once
// Raw access to the registration list's registry entries for the tests.
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "platform/registry/Registry.h"

namespace vexa::test {

inline const std::string kMonitoredServices = "\\Software\\VEXA Software\\VEXAServiceGuardian\\MonitoredServices";

// Every value of the entry's subkey by name ("" = default value); empty when the key is absent.
inline std::map<std::string, platform::RegValue> entryValues(const std::string& keyName,
                                                             platform::Registry reg = platform::Registry(
                                                                 platform::HKEY_LOCAL_MACHINE))
{
    std::map<std::string, platform::RegValue> values;
    if (!reg.OpenKeyReadOnly(kMonitoredServices + "\\" + keyName)) return values;
    for (const auto& name : reg.GetValueNames()) values[name] = *reg.GetData(name);
    return values;
}

inline bool entryExists(const std::string& keyName) {
    platform::Registry reg(platform::HKEY_LOCAL_MACHINE);
    return reg.KeyExists(kMonitoredServices + "\\" + keyName);
}

// Opens (creating) the entry's subkey for raw writes.
inline platform::Registry openEntry(const std::string& keyName) {
    platform::Registry reg(platform::HKEY_LOCAL_MACHINE);
    reg.OpenKey(kMonitoredServices + "\\" + keyName, true);
    return reg;
}

inline platform::RegValue text(const std::string& s, platform::RegType type = platform::RegType::String) {
    return {type, std::vector<std::uint8_t>(s.begin(), s.end())};
}

inline platform::RegValue dword(std::uint32_t v) {
    return {platform::RegType::DWord,
            {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}};
}

}  // namespace vexa::test

namespace vexa::platform {
inline bool operator==(const RegValue& a, const RegValue& b) { return a.type == b.type && a.data == b.data; }
inline std::ostream& operator<<(std::ostream& os, const RegValue& v) {
    os << regTypeName(v.type) << ":";
    if (v.type == RegType::DWord && v.data.size() == 4)
        return os << (v.data[0] | v.data[1] << 8 | v.data[2] << 16 | std::uint32_t(v.data[3]) << 24);
    return os << std::string(v.data.begin(), v.data.end());
}
}  // namespace vexa::platform
