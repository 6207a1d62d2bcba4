#include "platform/registry/RegValueDecode.h"

#include <cstring>

namespace vexa::platform {
namespace {

template <typename T>
T fromLittleEndian(const std::vector<std::uint8_t>& data) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T) && i < data.size(); ++i) value |= static_cast<T>(data[i]) << (8 * i);
    return value;
}

// The fixed-size reads: the value is read into a buffer of the number's size
// first, so a missing value or one whose data (as Windows sizes it) does not fit fails
// the read itself; only a value that was read has its type checked.
const RegValue& fixed(const std::optional<RegValue>& value, const std::string& name, RegType type,
                      std::size_t size) {
    if (!value || regDataSize(*value) > static_cast<std::int64_t>(size)) throw ERegistryException::getDataFailed(name);
    if (value->type != type) throw ERegistryException::invalidType(name);
    return *value;
}

}  // namespace

std::vector<std::string> splitRegMultiString(const std::vector<std::uint8_t>& data) {
    std::vector<std::string> items;
    if (data.empty()) return items;
    std::string all(data.begin(), data.end());
    if (all.back() == '\0') all.pop_back();
    std::size_t start = 0;
    while (true) {
        const std::size_t end = all.find('\0', start);
        items.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return items;
}

std::string decodeRegString(const std::optional<RegValue>& value, const std::string& name) {
    if (!value || regDataSize(*value) <= 0) return "";
    if (value->type != RegType::String && value->type != RegType::ExpandString)
        throw ERegistryException::invalidType(name);
    std::string text(value->data.begin(), value->data.end());
    text.resize(std::strlen(text.c_str()));  // the text ends at its first NUL
    return text;
}

std::vector<std::string> decodeRegMultiString(const std::optional<RegValue>& value, const std::string& name) {
    if (!value) return {};
    if (value->type != RegType::MultiString) throw ERegistryException::invalidType(name);
    return splitRegMultiString(value->data);
}

std::uint32_t decodeRegDWord(const std::optional<RegValue>& value, const std::string& name) {
    return fromLittleEndian<std::uint32_t>(fixed(value, name, RegType::DWord, 4).data);
}

std::uint64_t decodeRegQWord(const std::optional<RegValue>& value, const std::string& name) {
    return fromLittleEndian<std::uint64_t>(fixed(value, name, RegType::QWord, 8).data);
}

std::optional<std::uint64_t> storedRegQWord(const std::optional<RegValue>& value) {
    if (!value || value->type != RegType::QWord || value->data.size() != 8) return std::nullopt;
    return fromLittleEndian<std::uint64_t>(value->data);
}

std::vector<std::uint8_t> decodeRegBinary(const std::optional<RegValue>& value, const std::string& name) {
    if (!value) return {};
    if (value->type != RegType::Binary && value->type != RegType::None) throw ERegistryException::invalidType(name);
    return value->data;
}

double decodeRegFloat(const std::optional<RegValue>& value, const std::string& name) {
    const RegValue& v = fixed(value, name, RegType::Binary, sizeof(double));
    if (v.data.size() != sizeof(double)) throw ERegistryException::invalidType(name);
    double result = 0;
    std::memcpy(&result, v.data.data(), sizeof result);
    return result;
}

}  // namespace vexa::platform
