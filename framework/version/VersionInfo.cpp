#include "framework/version/VersionInfo.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "framework/strings/ServicesStringHelper.h"
#include "framework/version/ElfSection.h"
#include "framework/version/VersionBlock.h"

namespace vexa {

namespace {

const char* const kKeys[] = {"COMPANYNAME",  "FILEDESCRIPTION",  "FILEVERSION", "INTERNALNAME",
                             "LEGALCOPYRIGHT", "LEGALTRADEMARKS", "ORIGINALFILENAME", "PRODUCTNAME",
                             "PRODUCTVERSION", "COMMENTS"};

std::string upper(const std::string& s) { return TServicesStringHelper::ToUpper(s); }
std::string trim(const std::string& s) { return TServicesStringHelper::Trim(s); }

std::string systemMessage(int code) {
    char buf[256];
    return ::strerror_r(code, buf, sizeof buf);  // GNU variant: the process's language
}

std::string xmlEscape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

bool isXmlName(const std::string& s) {
    if (s.empty()) return false;
    auto nameStart = [](unsigned char c) { return std::isalpha(c) || c == '_' || c == ':' || c >= 0x80; };
    if (!nameStart(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!nameStart(c) && !std::isdigit(c) && c != '-' && c != '.') return false;
    return true;
}

}  // namespace

std::string version::ProgramFileName() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("/proc/self/exe") : p.string();
}

TVersionInfo::TVersionInfo() : TVersionInfo(version::ProgramFileName()) {}

TVersionInfo::TVersionInfo(const std::string& ALibraryName) { SetLibraryName(ALibraryName); }

const char* TVersionInfo::KeyOfIndex(int Index) {
    return Index >= 1 && Index <= 10 ? kKeys[Index - 1] : nullptr;
}

std::string TVersionInfo::LibraryName() const {
    std::lock_guard g(lock_);
    return fLibraryName;
}

void TVersionInfo::SetLibraryName(const std::string& AValue) {
    std::lock_guard g(lock_);
    fLibraryName = AValue;
    RefreshLocked();
}

void TVersionInfo::Refresh() {
    std::lock_guard g(lock_);
    RefreshLocked();
}

void TVersionInfo::RefreshLocked() {
    std::optional<std::string> section;
    try {
        section = version::readElfSection(fLibraryName, version::kSectionName);
    } catch (const version::ElfFileError& e) {
        if (e.code != 0) throw Exception(systemMessage(e.code));
        return;
    }
    if (!section) return;
    const auto block = version::findBlock(*section);
    if (!block) return;
    for (const auto& [key, value] : block->items) {
        if (trim(value).empty()) continue;  // blank items are not stored
        // Keep the value up to its first NUL, as stored (not trimmed).
        const std::string k = upper(key);
        bool replaced = false;
        for (auto& item : fVersionInfo_Dict)
            if (item.first == k) {
                item.second = value;
                replaced = true;
                break;
            }
        if (!replaced) fVersionInfo_Dict.emplace_back(k, value);
    }
}

std::string TVersionInfo::GetByIndex(int Index) const {
    const char* key = KeyOfIndex(Index);
    if (!key) return {};
    std::lock_guard g(lock_);
    for (const auto& item : fVersionInfo_Dict)
        if (item.first == key) return item.second;
    return {};
}

std::string TVersionInfo::VersionInfoItemByName(const std::string& ItemName) const {
    const std::string key = upper(trim(ItemName));
    std::lock_guard g(lock_);
    for (const auto& item : fVersionInfo_Dict)
        if (item.first == key) return item.second;
    throw EVersionInfoItemNotFound();
}

std::string TVersionInfo::AsXML() {
    std::lock_guard g(lock_);
    RefreshLocked();
    std::string items;
    for (const auto& [k, v] : fVersionInfo_Dict) {
        if (!isXmlName(k)) continue;
        if (v.empty()) items += "\r\n\t\t<" + k + "/>";
        else items += "\r\n\t\t<" + k + ">" + xmlEscape(v) + "</" + k + ">";
    }
    std::string xml = "<MODUL>\r\n\t<MODUL_FILE>" + xmlEscape(fLibraryName) + "</MODUL_FILE>\r\n\t";
    if (items.empty()) xml += "<VERSIONINFO/>\r\n</MODUL>";
    else xml += "<VERSIONINFO>" + items + "\r\n\t</VERSIONINFO>\r\n</MODUL>";
    return xml;
}

TVersionInfo& ApplicationVersionInfo() {
    static TVersionInfo reader;
    return reader;
}

TVersionInfo& ModuleVersionInfo() { return ApplicationVersionInfo(); }

}  // namespace vexa
