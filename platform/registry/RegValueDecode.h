#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"

namespace vexa::platform {

// The typed reads over a value as stored (nullopt: the value is missing), with the
// registry object's rules and texts (see the Read... operations of Registry). Shared by
// the registry object and by snapshots of a key (RegistrySnapshot).
std::string decodeRegString(const std::optional<RegValue>& value, const std::string& name);
std::vector<std::string> decodeRegMultiString(const std::optional<RegValue>& value, const std::string& name);
std::uint32_t decodeRegDWord(const std::optional<RegValue>& value, const std::string& name);
std::uint64_t decodeRegQWord(const std::optional<RegValue>& value, const std::string& name);
std::vector<std::uint8_t> decodeRegBinary(const std::optional<RegValue>& value, const std::string& name);
double decodeRegFloat(const std::optional<RegValue>& value, const std::string& name);

// A REG_QWORD value as stored; nullopt, without an error, when the value is missing or
// of another type or size.
std::optional<std::uint64_t> storedRegQWord(const std::optional<RegValue>& value);

// The items of REG_MULTI_SZ data (each followed by one NUL).
std::vector<std::string> splitRegMultiString(const std::vector<std::uint8_t>& data);

}  // namespace vexa::platform
