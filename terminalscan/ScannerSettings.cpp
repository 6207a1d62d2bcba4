/*
 * Keeps one user's scanner settings in memory and mirrors them to the registry: construction reads
 * the stored values over the defaults, and a setter that changes a value writes the whole set
 * back. The same settings can also be exported to and imported from a fixed byte layout, and an
 * import ends with a registry write too. Registry failures raised as Exception do not reach the
 * caller; they go as text to one replaceable handler, which has to be installed before the first
 * use of the settings if it is to hear of a failed first read.
 */
#include "terminalscan/ScannerSettings.h"

#include <mutex>

#include "framework/core/Exception.h"
#include "platform/registry/Registry.h"
#include "terminalscan/LittleEndian.h"

namespace vexa {

namespace {

// The lock guards the handler alone, not the settings.
struct ErrorHandler {
    std::mutex lock;
    TTwainRegistryErrorHandler handler;
};

ErrorHandler& errorHandler() {
    static ErrorHandler h;
    return h;
}

void put32(std::string& s, std::uint32_t v) {
    char b[4];
    WriteLittleEndian(b, v);
    s.append(b, 4);
}

// The caller must have checked that four bytes exist from at onwards.
std::uint32_t get32(const std::string& s, std::size_t at) { return ReadLittleEndian<std::uint32_t>(s.data() + at); }

}  // namespace

void SetTwainRegistryErrorHandler(TTwainRegistryErrorHandler handler) {
    auto& h = errorHandler();
    std::lock_guard g(h.lock);
    h.handler = std::move(handler);
}

// Operation 0 gives the reading text, any other number the writing text.
std::string TwainRegistryErrorText(int AOperation, const std::string& AMessage) {
    return std::string("Unzureichende Rechte zum ") + (AOperation == 0 ? "Lesen" : "Schreiben") +
           " der Registrierungsdatenbank.\rHKCU\\" + kVexaRegistryRoot + "\r" + AMessage;
}

void ShowTwainRegistryError(int AOperation, const std::string& AMessage) {
    TTwainRegistryErrorHandler handler;
    {
        auto& h = errorHandler();
        std::lock_guard g(h.lock);
        // The handler is copied under the lock and called after its release, so it may itself
        // install another handler without deadlocking on this non-recursive mutex.
        handler = h.handler;
    }
    if (handler) handler(AOperation, TwainRegistryErrorText(AOperation, AMessage));
}

Tvx_TwainSetUpWork::Tvx_TwainSetUpWork() { LoadFromRegistry(); }

template <class T>
void Tvx_TwainSetUpWork::change(T& field, T v) {
    // An equal value returns early, so setting the same value again causes no registry write.
    if (field == v) return;
    field = v;
    SaveToRegistry();
}

void Tvx_TwainSetUpWork::SetVersion(std::int32_t v) { change(fVersion, v); }
void Tvx_TwainSetUpWork::SetShowDialog(bool v) { change(fShowDialog, v); }
void Tvx_TwainSetUpWork::SetQuestIterate(bool v) { change(fQuestIterate, v); }
void Tvx_TwainSetUpWork::SetRemoveEmptyPages(bool v) { change(fRemoveEmptyPages, v); }
void Tvx_TwainSetUpWork::SetPanAndScan(bool v) { change(fPanAndScan, v); }
void Tvx_TwainSetUpWork::SetRand(std::int32_t v) { change(fRand, v); }
void Tvx_TwainSetUpWork::SetDetectSeperateSheet(bool v) { change(fDetectSeperateSheet, v); }

std::string Tvx_TwainSetUpWork::SaveToStream() const {
    std::string s;
    s.push_back(1);
    s.push_back(0);
    put32(s, static_cast<std::uint32_t>(fVersion));
    s.push_back(fShowDialog ? 1 : 0);
    s.push_back(fQuestIterate ? 1 : 0);
    s.push_back(fRemoveEmptyPages ? 1 : 0);
    s.push_back(fPanAndScan ? 1 : 0);
    // Rand starts at offset 10, after 2 + 4 + 4 bytes; the default 20 is stored there as 14 00 00
    // 00 in hex.
    put32(s, static_cast<std::uint32_t>(fRand));
    s.push_back(fDetectSeperateSheet ? 1 : 0);
    return s;
}

void Tvx_TwainSetUpWork::LoadFromStream(const std::string& bytes) {
    // Fields are applied one by one, and only when the stream holds them whole.
    if (bytes.size() >= 2) {
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended; 01 00
        // gives layout 1.
        const unsigned layout =
            static_cast<unsigned char>(bytes[0]) | (static_cast<unsigned>(static_cast<unsigned char>(bytes[1])) << 8);
        if (layout >= 1) {
            if (bytes.size() >= 6) fVersion = TwainVersionNew;  // the stored generation is not used
            bool* flags[] = {&fShowDialog, &fQuestIterate, &fRemoveEmptyPages, &fPanAndScan};
            // Flag i sits at offset 6 + i and needs 7 + i bytes: an 8-byte stream sets the first
            // two flags and leaves the other two as they were.
            for (std::size_t i = 0; i < 4; ++i)
                if (bytes.size() >= 7 + i) *flags[i] = bytes[6 + i] != 0;
            if (bytes.size() >= 14) fRand = static_cast<std::int32_t>(get32(bytes, 10));
            if (bytes.size() >= 15) fDetectSeperateSheet = bytes[14] != 0;
        }
    }
    SaveToRegistry();
}

void Tvx_TwainSetUpWork::LoadFromRegistry() {
    try {
        platform::Registry reg(platform::RootKey::CurrentUser, platform::RegAccess::ReadOnly);
        if (reg.OpenKeyReadOnly(std::string(kVexaRegistryRoot) + "\\" + kTwainSection)) {
            auto readInt = [&reg](const char* name, std::int32_t& v) {
                // A missing value leaves the field as it is, which during construction means its
                // default.
                if (reg.ValueExists(name)) v = reg.ReadInteger(name);
            };
            auto readBool = [&reg](const char* name, bool& v) {
                if (reg.ValueExists(name)) v = reg.ReadBool(name);
            };
            readInt("Version", fVersion);
            readBool("ShowDialog", fShowDialog);
            readBool("QuestIterate", fQuestIterate);
            readBool("RemoveEmptyPages", fRemoveEmptyPages);
            readBool("PanAndScan", fPanAndScan);
            readInt("Rand", fRand);
            readBool("DetectSeperateSheet", fDetectSeperateSheet);
        }
    } catch (const Exception& e) {
        ShowTwainRegistryError(0, e.what());
    }
    fModified = true;
}

void Tvx_TwainSetUpWork::SaveToRegistry() {
    try {
        platform::Registry reg(platform::RootKey::CurrentUser, platform::RegAccess::ReadWrite);
        // A false result is turned into an exception so that it takes the same reporting path as a
        // failed write.
        if (!reg.OpenKey(std::string(kVexaRegistryRoot) + "\\" + kTwainSection, true))
            throw Exception("Registrierungsschlüssel kann nicht geöffnet werden.");
        reg.WriteInteger("Version", fVersion);
        reg.WriteBool("ShowDialog", fShowDialog);
        reg.WriteBool("QuestIterate", fQuestIterate);
        reg.WriteBool("RemoveEmptyPages", fRemoveEmptyPages);
        reg.WriteBool("PanAndScan", fPanAndScan);
        reg.WriteInteger("Rand", fRand);
        reg.WriteBool("DetectSeperateSheet", fDetectSeperateSheet);
    } catch (const Exception& e) {
        ShowTwainRegistryError(1, e.what());
    }
    fModified = true;
}

Tvx_TwainSetUpWork& TwainSetUp() {
    // The first call runs the constructor and so reads the registry; an error handler called
    // during that read must not call this function again.
    static Tvx_TwainSetUpWork settings;
    return settings;
}

}  // namespace vexa
