#pragma once
#include <string>

#include "framework/core/StringList.h"

namespace vexa {

// The process's start parameters: the command line (item 0 the program path, then the
// parameters; neither when there are none), then the lines of the "[STARTPARAMS]"
// section of the INI file (the file named by /INIFILE:..., else the program's path
// with the extension ".INI", else ".ini"), then what SetParamValue adds.
//
// Syntax: a value parameter is /NAME:VALUE; a flag may be written /NAME, -NAME,
// \NAME or NAME, optionally followed by ":" or "=" and more text. Names compare
// without regard to case. The names asked for through GetCheckParam and GetParamValue
// are kept for the RequestedParams report.
//
// Creating the list also makes the private temporary folder of the run (from the
// TEMP parameter; see SetupTempFolder) and applies the PROCESSAFFINITYMASK parameter.
// It writes the environment (TEMP, TMP): create the process's list at start-up before
// other threads run. Not locked: the list belongs to the main thread.
class TApplicationParamList : public TStringList {
  public:
    TApplicationParamList();
    ~TApplicationParamList();
    TApplicationParamList(const TApplicationParamList&) = delete;
    TApplicationParamList& operator=(const TApplicationParamList&) = delete;

    // Whether an item names the flag Value.
    bool GetCheckParam(const std::string& Value);
    // Index of the first item containing "/" + Param + ":" (any case), or -1.
    int GetParamIndex(const std::string& Param) const;
    // The text after "/PARAM:" (any case, wherever it stands in the first item that
    // holds it), at most 255 characters, not trimmed; empty when no item has it.
    std::string GetParamValue(const std::string& Param);
    // -1 when the value is blank; else the value as a decimal integer (EConvertError
    // "'<text>' is not a valid integer value" when it is none).
    int GetParamValueInt(const std::string& Param);
    // Sets /PARAM:VALUE (both trimmed, the name upper-cased): replaces the item that
    // has the parameter, or appends one.
    void SetParamValue(const std::string& Param, const std::string& Value);
    // Removes the item that has the parameter when its index is above 0.
    void DeleteParam(const std::string& AParam);
    // The report of the names asked for: "Gesetzte abgefragte Parameter:", the set
    // ones with their values (passwords hidden), an empty line, "Nicht angegebene
    // abgefragte Parameter:" and the others. Names with "$" only with AHiddenValues.
    TStringList RequestedParams(bool AHiddenValues);

    std::string TempFolder() const;
    void SetTempFolder(const std::string& Value);
    std::string TempFolderOrigin() const;
    // The private temporary folder this list made (deleted with the list when it is a
    // folder of its own for the run).
    const std::string& TempFolderDelete() const { return fTempFolderDelete; }

    // Applies PROCESSAFFINITYMASK: "A" all processors, "P" the performance ones, "E"
    // the efficiency ones (each falling back to all when there are none), else a
    // number (decimal, or hexadecimal after "$") set as the process's mask when not 0.
    // Never raises.
    void ApplyProcessAffinityParam();

  private:
    void NoteRequestedParam(const std::string& Name);
    void ReadIniFile();

    std::string fTempFolderDelete;
    TStringList fRequestedParams;
};

// The process's list, created on the first call.
TApplicationParamList& ApplicationParamList();
// Frees the process's list (module finalisation; the next call of
// ApplicationParamList builds a new one).
void FreeApplicationParamList();

}  // namespace vexa
