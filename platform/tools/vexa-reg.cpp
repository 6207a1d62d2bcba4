// vexa-reg: the command-line registry editor of this system, in the manner of reg.exe.
//
//   vexa-reg query  <KEY> [/v name | /ve] [/s]
//   vexa-reg add    <KEY> [/v name | /ve] [/t type] [/d data] [/se separator] [/f]
//   vexa-reg delete <KEY> [/v name | /ve | /va] [/f]
//   vexa-reg export <KEY> <file> [/y]
//
// KEY is [\\MACHINE\]ROOT[\path] with ROOT one of HKLM, HKEY_LOCAL_MACHINE, HKCU,
// HKEY_CURRENT_USER. Types: REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ (items
// separated by "\0" or the /se separator), REG_DWORD and REG_QWORD (decimal or 0x hex),
// REG_BINARY (hexadecimal digits). Exit code 0 on success, 1 on failure (message on
// stderr).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/NameFolding.h"
#include "platform/registry/Registry.h"
#include "platform/text/Utf.h"

namespace {

using namespace vexa::platform;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct KeySpec {
    std::string machine;
    RootKey root = RootKey::LocalMachine;
    std::string rootName;  // HKEY_LOCAL_MACHINE / HKEY_CURRENT_USER
    std::string path;      // without leading "\"
};

KeySpec parseKey(std::string text) {
    KeySpec spec;
    if (text.rfind("\\\\", 0) == 0) {
        const auto slash = text.find('\\', 2);
        if (slash == std::string::npos) throw UsageError("Invalid key name: " + text);
        spec.machine = text.substr(2, slash - 2);
        text = text.substr(slash + 1);
    }
    const auto slash = text.find('\\');
    const std::string root = foldRegistryName(text.substr(0, slash));
    if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") {
        spec.root = RootKey::LocalMachine;
        spec.rootName = "HKEY_LOCAL_MACHINE";
    } else if (root == "HKCU" || root == "HKEY_CURRENT_USER") {
        spec.root = RootKey::CurrentUser;
        spec.rootName = "HKEY_CURRENT_USER";
    } else {
        throw UsageError("Invalid root key: " + text.substr(0, slash));
    }
    std::string path = slash == std::string::npos ? "" : text.substr(slash + 1);
    while (!path.empty() && path.back() == '\\') path.pop_back();
    spec.path = path;
    return spec;
}

Registry openRegistry(const KeySpec& key, RegAccess access) {
    if (!key.machine.empty()) return Registry::connect(key.machine, key.root, access);
    return Registry(key.root, access);
}

std::string fullName(const KeySpec& key, const std::string& path) {
    return path.empty() ? key.rootName : key.rootName + "\\" + path;
}

// Options after the key: "/x value" pairs and flags.
struct Options {
    std::optional<std::string> valueName;  // /v name, or "" for /ve
    bool allValues = false;                // /va
    bool recursive = false;                // /s (query)
    std::optional<std::string> type;       // /t
    std::optional<std::string> data;       // /d
    std::string separator = "\\0";         // /se
};

Options parseOptions(const std::vector<std::string>& args, std::size_t from, bool queryCommand) {
    Options o;
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool isSwitch = a.size() >= 2 && (a[0] == '/' || a[0] == '-');
        const std::string sw = isSwitch ? foldRegistryName(a.substr(1)) : "";
        auto next = [&]() -> std::string {
            if (i + 1 >= args.size()) throw UsageError("Missing argument after " + a);
            return args[++i];
        };
        if (!isSwitch)
            throw UsageError("Too many arguments: " + a);
        else if (sw == "V")
            o.valueName = next();
        else if (sw == "VE")
            o.valueName = "";
        else if (sw == "VA")
            o.allValues = true;
        else if (sw == "T")
            o.type = next();
        else if (sw == "D")
            o.data = next();
        else if (sw == "S" && queryCommand)
            o.recursive = true;
        else if (sw == "S" || sw == "SE")
            o.separator = next();
        else if (sw == "F" || sw == "Y")
            continue;  // never asks anyway
        else
            throw UsageError("Invalid option: " + a);
    }
    return o;
}

std::string hexBytes(const std::vector<std::uint8_t>& data, bool separated) {
    static const char* const digits = "0123456789abcdef";
    static const char* const upper = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (separated && i > 0) out += ',';
        out += (separated ? digits : upper)[data[i] >> 4];
        out += (separated ? digits : upper)[data[i] & 15];
    }
    return out;
}

std::string hexNumber(std::uint64_t v, int width) {
    char buf[32];
    if (width > 0)
        std::snprintf(buf, sizeof buf, "%0*llx", width, static_cast<unsigned long long>(v));
    else
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

std::uint64_t numberOf(const std::vector<std::uint8_t>& data) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < data.size() && i < 8; ++i) v |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    return v;
}

std::vector<std::string> multiItems(const std::vector<std::uint8_t>& data) {
    std::vector<std::string> items;
    std::string cur;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == 0) {
            items.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    if (!cur.empty()) items.push_back(cur);
    return items;
}

std::string displayData(const RegValue& v) {
    switch (v.type) {
        case RegType::String:
        case RegType::ExpandString:
            return std::string(v.data.begin(), v.data.end());
        case RegType::MultiString: {
            std::string out;
            for (const auto& item : multiItems(v.data)) out += (out.empty() ? "" : "\\0") + item;
            return out;
        }
        case RegType::DWord:
        case RegType::QWord:
            return hexNumber(numberOf(v.data), 0);
        default:
            return hexBytes(v.data, false);
    }
}

void printValue(const std::string& name, const RegValue& v) {
    std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << regTypeName(v.type) << "    "
              << displayData(v) << "\n";
}

bool queryKey(Registry& reg, const KeySpec& key, const std::string& path, const Options& o) {
    if (!reg.OpenKeyReadOnly("\\" + path)) return false;
    std::cout << "\n" << fullName(key, path) << "\n";
    if (o.valueName) {
        const auto v = reg.GetData(*o.valueName);
        if (!v) return false;
        std::string stored = *o.valueName;  // shown with the case it was created with
        for (const auto& name : reg.GetValueNames())
            if (foldRegistryName(name) == foldRegistryName(stored)) stored = name;
        printValue(stored, *v);
        return true;
    }
    for (const auto& name : reg.GetValueNames())
        if (auto v = reg.GetData(name)) printValue(name, *v);
    const auto subkeys = reg.GetKeyNames();
    if (o.recursive) {
        for (const auto& sub : subkeys) queryKey(reg, key, path.empty() ? sub : path + "\\" + sub, o);
    } else {
        if (!subkeys.empty()) std::cout << "\n";
        for (const auto& sub : subkeys) std::cout << fullName(key, path.empty() ? sub : path + "\\" + sub) << "\n";
    }
    return true;
}

std::int64_t parseInteger(const std::string& text, std::int64_t min, std::uint64_t max) {
    if (text.empty()) throw UsageError("Invalid number: (empty)");
    errno = 0;
    char* end = nullptr;
    if (text[0] == '-') {
        const long long v = std::strtoll(text.c_str(), &end, 0);
        if (errno || *end || v < min) throw UsageError("Invalid number: " + text);
        return v;
    }
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end || v > max) throw UsageError("Invalid number: " + text);
    return static_cast<std::int64_t>(v);
}

std::vector<std::uint8_t> parseHex(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c != ',' && c != ' ') digits += c;
    if (digits.size() % 2) throw UsageError("Invalid binary data: " + text);
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const std::string pair = digits.substr(i, 2);
        if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw UsageError("Invalid binary data: " + text);
        out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
    }
    return out;
}

int cmdQuery(const std::vector<std::string>& args) {
    const KeySpec key = parseKey(args.at(2));
    const Options o = parseOptions(args, 3, true);
    Registry reg = openRegistry(key, RegAccess::ReadOnly);
    if (!queryKey(reg, key, key.path, o)) {
        std::cerr << "ERROR: The system was unable to find the specified registry key or value.\n";
        return 1;
    }
    return 0;
}

int cmdAdd(const std::vector<std::string>& args) {
    const KeySpec key = parseKey(args.at(2));
    const Options o = parseOptions(args, 3, false);
    if (key.path.empty()) throw UsageError("A key below the root is needed");
    const RegType type = o.type ? regTypeFromName(*o.type).value_or(RegType::None) : RegType::String;
    if (o.type && (!regTypeFromName(*o.type) || type == RegType::None))
        throw UsageError("Invalid type: " + *o.type);
    Registry reg = openRegistry(key, RegAccess::ReadWrite);
    reg.transaction([&] {
        if (!reg.OpenKey("\\" + key.path, true)) throw ERegistryException::createKeyFailed(key.path);
        if (!o.valueName) return;
        const std::string& name = *o.valueName;
        const std::string data = o.data.value_or("");
        switch (type) {
            case RegType::String:
                reg.WriteString(name, data);
                break;
            case RegType::ExpandString:
                reg.WriteExpandString(name, data);
                break;
            case RegType::MultiString: {
                std::vector<std::string> items;
                if (!data.empty()) {
                    std::size_t start = 0;
                    while (true) {
                        const auto pos = o.separator.empty() ? std::string::npos : data.find(o.separator, start);
                        items.push_back(data.substr(start, pos == std::string::npos ? pos : pos - start));
                        if (pos == std::string::npos) break;
                        start = pos + o.separator.size();
                    }
                }
                reg.WriteMultiString(name, items);
                break;
            }
            case RegType::DWord:
                reg.WriteDWord(name, static_cast<std::uint32_t>(
                                         parseInteger(data.empty() ? "0" : data, INT32_MIN, UINT32_MAX)));
                break;
            case RegType::QWord:
                reg.WriteQWord(name, static_cast<std::uint64_t>(
                                         parseInteger(data.empty() ? "0" : data, INT64_MIN, UINT64_MAX)));
                break;
            default:
                reg.WriteBinaryData(name, parseHex(data));
                break;
        }
    });
    std::cout << "The operation completed successfully.\n";
    return 0;
}

int cmdDelete(const std::vector<std::string>& args) {
    const KeySpec key = parseKey(args.at(2));
    const Options o = parseOptions(args, 3, false);
    Registry reg = openRegistry(key, RegAccess::ReadWrite);
    bool ok = false;
    if (o.valueName || o.allValues) {
        reg.transaction([&] {
            if (!reg.OpenKey("\\" + key.path, false)) return;
            if (o.allValues) {
                for (const auto& name : reg.GetValueNames()) reg.DeleteValue(name);
                ok = true;
            } else {
                ok = reg.DeleteValue(*o.valueName);
            }
        });
    } else {
        if (key.path.empty()) throw UsageError("The root key cannot be deleted");
        ok = reg.DeleteKey("\\" + key.path);
    }
    if (!ok) {
        // What is there and still could not be deleted is in a hive this user may only read.
        Registry check = openRegistry(key, RegAccess::ReadOnly);
        const bool there = check.OpenKeyReadOnly("\\" + key.path) &&
                           (!o.valueName || o.allValues || check.ValueExists(*o.valueName));
        if (there)
            std::cerr << "ERROR: Access is denied: the registry hive file '" << check.HiveFile()
                      << "' can only be read by this user.\n";
        else
            std::cerr << "ERROR: The system was unable to find the specified registry key or value.\n";
        return 1;
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

// ---- export in the .reg text form ---------------------------------------------------

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::vector<std::uint8_t> utf16Bytes(const std::vector<std::string>& items, bool multi) {
    std::vector<std::uint8_t> out;
    auto put = [&](char16_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (const auto& item : items) {
        for (char16_t u : toUtf16(item)) put(u);
        put(0);
    }
    if (multi) put(0);
    return out;
}

bool hasControl(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20) return true;
    return false;
}

std::string exportData(const RegValue& v) {
    switch (v.type) {
        case RegType::String: {
            const std::string text(v.data.begin(), v.data.end());
            if (!hasControl(text)) return quoted(text);
            return "hex(1):" + hexBytes(utf16Bytes({text}, false), true);
        }
        case RegType::ExpandString:
            return "hex(2):" + hexBytes(utf16Bytes({std::string(v.data.begin(), v.data.end())}, false), true);
        case RegType::MultiString:
            return "hex(7):" + hexBytes(utf16Bytes(multiItems(v.data), true), true);
        case RegType::DWord:
            if (v.data.size() == 4) return "dword:" + hexNumber(numberOf(v.data), 8);
            return "hex(4):" + hexBytes(v.data, true);
        case RegType::QWord:
            return "hex(b):" + hexBytes(v.data, true);
        case RegType::Binary:
            return "hex:" + hexBytes(v.data, true);
        default: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
            return buf + hexBytes(v.data, true);
        }
    }
}

void exportKey(Registry& reg, const KeySpec& key, const std::string& path, std::ostream& out) {
    if (!reg.OpenKeyReadOnly("\\" + path)) return;  // deleted meanwhile
    out << "[" << fullName(key, path) << "]\n";
    for (const auto& name : reg.GetValueNames())
        if (auto v = reg.GetData(name)) out << (name.empty() ? "@" : quoted(name)) << "=" << exportData(*v) << "\n";
    out << "\n";
    for (const auto& sub : reg.GetKeyNames()) exportKey(reg, key, path.empty() ? sub : path + "\\" + sub, out);
}

// Which of the hive's files (the hive, its -wal or -shm) `name` is, after links; "" for none.
std::string isHiveFile(const std::string& hive, const std::string& name) {
    struct stat target {};
    if (::stat(name.c_str(), &target) != 0) return {};
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        if (::stat((hive + suffix).c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            return hive + suffix;
    }
    return {};
}

int cmdExport(const std::vector<std::string>& args) {
    if (args.size() < 4) throw UsageError("export needs a key and a file name");
    const KeySpec key = parseKey(args.at(2));
    const std::string fileName = args[3];  // may begin with "/": never a switch here
    parseOptions(args, 4, false);
    Registry reg = openRegistry(key, RegAccess::ReadOnly);
    std::ostringstream text;
    bool found = false;
    reg.transaction([&] {  // one consistent snapshot of the whole branch
        if (!reg.OpenKeyReadOnly("\\" + key.path)) return;
        found = true;
        text << "Windows Registry Editor Version 5.00\n\n";
        exportKey(reg, key, key.path, text);
    });
    if (!found) {
        std::cerr << "ERROR: The system was unable to find the specified registry key or value.\n";
        return 1;
    }
    // Never over one of the hive's own files: that would destroy the hive, and closing the
    // file would drop the SQLite locks this process still holds on it.
    if (const std::string hive = isHiveFile(reg.HiveFile(), fileName); !hive.empty()) {
        std::cerr << "ERROR: Cannot write " << fileName << ": it is a file of the registry hive (" << hive << ")\n";
        return 1;
    }
    std::ofstream file(fileName, std::ios::binary | std::ios::trunc);
    file << text.str();
    file.close();
    if (!file) {
        std::cerr << "ERROR: Cannot write " << fileName << "\n";
        return 1;
    }
    std::cout << "The operation completed successfully.\n";
    return 0;
}

void usage() {
    std::cerr << "Usage:\n"
                 "  vexa-reg query  <KEY> [/v name | /ve] [/s]\n"
                 "  vexa-reg add    <KEY> [/v name | /ve] [/t type] [/d data] [/se separator] [/f]\n"
                 "  vexa-reg delete <KEY> [/v name | /ve | /va] [/f]\n"
                 "  vexa-reg export <KEY> <file> [/y]\n"
                 "KEY: [\\\\MACHINE\\]HKLM|HKCU[\\path]\n"
                 "Types: REG_SZ REG_EXPAND_SZ REG_MULTI_SZ REG_DWORD REG_QWORD REG_BINARY\n";
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() < 3) {
        usage();
        return 1;
    }
    try {
        const std::string cmd = foldRegistryName(args[1]);
        if (cmd == "QUERY") return cmdQuery(args);
        if (cmd == "ADD") return cmdAdd(args);
        if (cmd == "DELETE") return cmdDelete(args);
        if (cmd == "EXPORT") return cmdExport(args);
        usage();
        return 1;
    } catch (const UsageError& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
        usage();
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
        return 1;
    }
}
