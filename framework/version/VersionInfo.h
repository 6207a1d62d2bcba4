#pragma once
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/Exception.h"

namespace vexa {

// Raised by TVersionInfo::VersionInfoItemByName for a name that is no item:
// "Eintrag nicht gefunden".
class EVersionInfoItemNotFound : public Exception {
public:
    EVersionInfoItemNotFound() : Exception("Eintrag nicht gefunden") {}
};

// Reads the string items of a file's version block (framework/version/VersionBlock.h)
// from any ELF file, without running it.
//
// Items are kept by upper-case name. The item table is never cleared: reading a second
// file adds and overwrites items but keeps those the second file lacks. A file without
// a block leaves the items as they were.
//
// Failures: a file that cannot be read, or that is no ELF file, raises vexa::Exception
// with the system's message text for the error (strerror of errno / ENOEXEC); the items
// stay unchanged.
//
// Every operation locks the reader, so the process-wide readers may be used from
// several threads; AsXML re-reads and enumerates under one lock.
class TVersionInfo {
public:
    // Item indices of GetByIndex.
    enum : int {
        viCompanyName = 1,
        viFileDescription,
        viFileVersion,
        viInternalName,
        viLegalCopyright,
        viLegalTrademarks,
        viOriginalFilename,
        viProductName,
        viProductVersion,
        viComments
    };

    // Reads the program file (/proc/self/exe).
    TVersionInfo();
    explicit TVersionInfo(const std::string& ALibraryName);
    TVersionInfo(const TVersionInfo&) = delete;
    TVersionInfo& operator=(const TVersionInfo&) = delete;

    // Re-reads LibraryName into the items.
    void Refresh();

    std::string LibraryName() const;
    // Stores the name, then Refresh.
    void SetLibraryName(const std::string& AValue);

    // The item of index 1..10 (table above); empty when missing or for another index.
    std::string GetByIndex(int Index) const;
    std::string CompanyName() const { return GetByIndex(viCompanyName); }
    std::string FileDescription() const { return GetByIndex(viFileDescription); }
    std::string FileVersion() const { return GetByIndex(viFileVersion); }
    std::string InternalName() const { return GetByIndex(viInternalName); }
    std::string LegalCopyright() const { return GetByIndex(viLegalCopyright); }
    std::string LegalTrademarks() const { return GetByIndex(viLegalTrademarks); }
    std::string OriginalFilename() const { return GetByIndex(viOriginalFilename); }
    std::string ProductName() const { return GetByIndex(viProductName); }
    std::string ProductVersion() const { return GetByIndex(viProductVersion); }
    std::string Comments() const { return GetByIndex(viComments); }

    // The item by name (trimmed, compared in upper case); raises
    // EVersionInfoItemNotFound when there is none.
    std::string VersionInfoItemByName(const std::string& ItemName) const;

    // Refresh, then the items as an XML fragment (CR LF line ends, tab indents), items
    // in the order they were first read:
    //   <MODUL>
    //   	<MODUL_FILE>name</MODUL_FILE>
    //   	<VERSIONINFO>
    //   		<KEY>value</KEY>      (or <KEY/> for an empty value)
    //   	</VERSIONINFO>
    //   </MODUL>
    // or "<VERSIONINFO/>" when there are no items. Values and the file name are escaped
    // (& < > " '); an item whose name is no XML name is left out.
    std::string AsXML();

    // The item names of the table (upper case) by index 1..10.
    static const char* KeyOfIndex(int Index);

private:
    void RefreshLocked();
    mutable std::mutex lock_;
    std::string fLibraryName;
    std::vector<std::pair<std::string, std::string>> fVersionInfo_Dict;  // upper-case key, value
};

// The process-wide readers: ApplicationVersionInfo reads the program file;
// ModuleVersionInfo is the same object (the libraries are linked statically).
TVersionInfo& ApplicationVersionInfo();
TVersionInfo& ModuleVersionInfo();

namespace version {
// The path of the running program (/proc/self/exe resolved).
std::string ProgramFileName();
}  // namespace version

}  // namespace vexa
