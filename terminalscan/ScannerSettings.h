#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace vexa {

// The current user's scanner settings for remote scanning, kept under HKCU
// "Software\Vexa Software" in the subkey "Twain" and written back at every change.
inline constexpr char kVexaRegistryRoot[] = "Software\\Vexa Software";
inline constexpr char kTwainSection[] = "Twain";

// Which generation of the client's scan commands is used. The registry value is kept
// as its raw number: only TwainVersionNew selects the new commands.
enum Tvx_TwainVersion : std::int32_t { TwainVersionOld = 0, TwainVersionNew = 1 };

// Shows a registry failure (0 = reading, 1 = writing) to the user. A window layer
// installs its error box here; without one the failure is dropped (a service has no
// one to tell).
using TTwainRegistryErrorHandler = std::function<void(int AOperation, const std::string& AText)>;
void SetTwainRegistryErrorHandler(TTwainRegistryErrorHandler handler);
// The box's content text for an operation and the registry's message.
std::string TwainRegistryErrorText(int AOperation, const std::string& AMessage);
void ShowTwainRegistryError(int AOperation, const std::string& AMessage);

class Tvx_TwainSetUpWork {
public:
    // The defaults, then the registry.
    Tvx_TwainSetUpWork();

    std::int32_t Version() const { return fVersion; }
    bool ShowDialog() const { return fShowDialog; }
    bool QuestIterate() const { return fQuestIterate; }
    bool RemoveEmptyPages() const { return fRemoveEmptyPages; }
    bool PanAndScan() const { return fPanAndScan; }
    std::int32_t Rand() const { return fRand; }
    bool DetectSeperateSheet() const { return fDetectSeperateSheet; }
    bool Modified() const { return fModified; }

    // A value that differs from the stored one is stored and saves all values.
    void SetVersion(std::int32_t v);
    void SetShowDialog(bool v);
    void SetQuestIterate(bool v);
    void SetRemoveEmptyPages(bool v);
    void SetPanAndScan(bool v);
    void SetRand(std::int32_t v);
    void SetDetectSeperateSheet(bool v);
    void SetModified(bool v) { fModified = v; }

    // The 15-byte layout: 16-bit layout version 1, 32-bit version ordinal, four flag
    // bytes, 32-bit Rand, one flag byte (little endian).
    std::string SaveToStream() const;
    // Reads that layout; the version always becomes TwainVersionNew. A stream that ends
    // early applies only the fields it holds whole. Saves to the registry in any case.
    void LoadFromStream(const std::string& bytes);

    void LoadFromRegistry();
    void SaveToRegistry();

private:
    template <class T>
    void change(T& field, T v);
    bool fModified = true;
    std::int32_t fVersion = TwainVersionNew;
    bool fShowDialog = true;
    bool fQuestIterate = true;
    bool fRemoveEmptyPages = false;
    bool fPanAndScan = false;
    std::int32_t fRand = 20;
    bool fDetectSeperateSheet = true;
};

// The process-wide settings, made on first use.
Tvx_TwainSetUpWork& TwainSetUp();

}  // namespace vexa
