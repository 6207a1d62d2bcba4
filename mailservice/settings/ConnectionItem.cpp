/*
 * Keeps one connection's values in memory, together with a bit set of those that may disagree with
 * the registry. A value setter runs through Assign, which drops equal values, and then Changed,
 * which marks or clears bits depending on the loading count and tells the list outside loading.
 * The resting periods are edited in place, so they reach the bit set through a callback instead.
 * User name, password and role stay encoded in the fields and are decoded on each read. XML,
 * stream and file operations are handed to a reader or writer built on this item for the one call.
 */
#include "mailservice/settings/ConnectionItem.h"

#include "framework/crypto/PasswordTools.h"
#include "framework/streams/FileStream.h"
#include "mailservice/settings/ConnectionItemImpl.h"
#include "mailservice/settings/ConnectionXML.h"
#include "mailservice/settings/ConnectionsList.h"
#include "mailservice/settings/RegularFile.h"

namespace vexa {

namespace {

// Must use the same encoder as decodeSecret, or the getters could not read back what the setters
// stored.
std::string encodeSecret(const std::string& aPlain) {
    return TPasswordTools::EncodeString(aPlain, TPasswordTools::StoredSecretEncoder());
}

std::string decodeSecret(const std::string& aStored) {
    return TPasswordTools::DecodeString(aStored, TPasswordTools::StoredSecretEncoder());
}

// The stored forms of the defaults, encoded once: the encoding is the same every time,
// and a settings load makes an item per connection.
const std::string& encodedEmpty() {
    // A function-local static is initialised once, on first use, even with several threads, and
    // the returned reference stays valid after the call.
    static const std::string encoded = encodeSecret("");
    return encoded;
}
const std::string& encodedDefaultRole() {
    static const std::string encoded = encodeSecret("GWA");
    return encoded;
}

}  // namespace

// The defaults go in already encoded because the getters decode whatever the fields hold: GetRole
// on a new item gives "GWA". Filling the fields directly bypasses Assign, so no change is reported
// here.
TConnectionItem::TConnectionItem()
    : FGUID(NewGuid()), FUserName(encodedEmpty()), FPassword(encodedEmpty()), FRole(encodedDefaultRole()) {
    // The callback holds a raw this, so it is valid only for this very object and only while it
    // lives.
    FRestingPeriods.OnChanged = [this](TRestingTime_List&) { RestPeriodsChanged(); };
}

TConnectionItem::~TConnectionItem() {
    // Unhooked first, so that nothing done to the periods during destruction calls back into a
    // half-destroyed item.
    FRestingPeriods.OnChanged = nullptr;
}

// The bits are updated before the list is told, so a list that looks at the item sees the new set.
void TConnectionItem::Changed(TConnectionItemChangedProperties aBits) {
    if (FLoadingCnt <= 0) {
        FChangedProperties |= aBits;
        if (FList) FList->Changed();
    } else {
        // A value set while loading agrees with the registry.
        FChangedProperties &= ~aBits;
    }
}

// Reached from the list's own callback, not through Assign, so there is no comparison with an
// earlier value here. It touches only bit 13 (0x2000).
void TConnectionItem::RestPeriodsChanged() {
    if (FLoadingCnt <= 0)
        FChangedProperties |= ChangedBit(ciRestPeriods);
    else
        FChangedProperties &= ~ChangedBit(ciRestPeriods);
}

// An equal value returns before Changed, so it neither marks a bit nor, while loading, clears one
// set earlier. The field is stored before Changed runs, so whoever is notified reads the new
// value.
template <typename T>
void TConnectionItem::Assign(T& aField, const T& aValue, TConnectionItemChangedProperties aBits) {
    if (aField == aValue) return;
    aField = aValue;
    Changed(aBits);
}

// One new GUID marks five bits: 0x1 + 0x2 + 0x40 + 0x80 + 0x100 = 0x1C3.
void TConnectionItem::SetGUID(const TGUID& aValue) {
    Assign(FGUID, aValue, ciGUIDChanges);
}
void TConnectionItem::SetDatabaseFileName(const std::string& aValue) {
    Assign(FDatabaseFileName, aValue, ChangedBit(ciDatabaseName));
}
void TConnectionItem::SetServerName(const std::string& aValue) {
    Assign(FServerName, aValue, ChangedBit(ciServerName));
}

std::string TConnectionItem::GetUserName() const {
    return decodeSecret(FUserName);
}
// The comparison in Assign is made on encoded texts; it recognises an unchanged name because equal
// plain texts encode equally.
void TConnectionItem::SetUserName(const std::string& aValue) {
    SetAccessTokenA(encodeSecret(aValue));
}
std::string TConnectionItem::GetPassword() const {
    return decodeSecret(FPassword);
}
void TConnectionItem::SetPassword(const std::string& aValue) {
    SetAccessTokenB(encodeSecret(aValue));
}
std::string TConnectionItem::GetRole() const {
    return decodeSecret(FRole);
}
void TConnectionItem::SetRole(const std::string& aValue) {
    SetAccessTokenC(encodeSecret(aValue));
}

// Expects text that is already encoded and stores it as it is; plain text passed here would later
// be run through the decoder by GetUserName.
void TConnectionItem::SetAccessTokenA(const std::string& aValue) {
    Assign(FUserName, aValue, ChangedBit(ciUserName));
}
void TConnectionItem::SetAccessTokenB(const std::string& aValue) {
    Assign(FPassword, aValue, ChangedBit(ciPassword));
}
void TConnectionItem::SetAccessTokenC(const std::string& aValue) {
    Assign(FRole, aValue, ChangedBit(ciRole));
}

void TConnectionItem::SetLastItemSent(std::int64_t aValue) {
    Assign(FLastItemSent, aValue, ChangedBit(ciLastItemSent));
}
void TConnectionItem::SetLockCount(std::int32_t aValue) {
    Assign(FLockCount, aValue, ChangedBit(ciLockCount));
}
void TConnectionItem::SetState(std::int64_t aValue) {
    Assign(FState, aValue, ChangedBit(ciState));
}
void TConnectionItem::SetSendReconnectTimeoutSec(std::int32_t aValue) {
    Assign(FSendReconnectTimeoutSec, aValue, ChangedBit(ciSendReconnectTimeoutSec));
}
void TConnectionItem::SetReceiveReconnectTimeoutSec(std::int32_t aValue) {
    Assign(FReceiveReconnectTimeoutSec, aValue, ChangedBit(ciReceiveReconnectTimeoutSec));
}
void TConnectionItem::SetSendIntervalMinutes(std::int32_t aValue) {
    Assign(FSendIntervalMinutes, aValue, ChangedBit(ciSendIntervalMinutes));
}
void TConnectionItem::SetReceiveIntervalMinutes(std::int32_t aValue) {
    Assign(FReceiveIntervalMinutes, aValue, ChangedBit(ciReceiveIntervalMinutes));
}
void TConnectionItem::SetConnectionName(const std::string& aValue) {
    Assign(FName, aValue, ChangedBit(ciConnectionName));
}
void TConnectionItem::SetBrokerServerName(const std::string& aValue) {
    Assign(FBrokerServerName, aValue, ChangedBit(ciBrokerServerName));
}
void TConnectionItem::SetBrokerServerPort(std::int32_t aValue) {
    Assign(FBrokerServerPort, aValue, ChangedBit(ciBrokerServerPort));
}

// The fallback is only returned, never stored: FName stays empty and the result follows the GUID.
// Passing the returned key to SetConnectionName makes it a real name that no longer follows.
std::string TConnectionItem::GetConnectionName() const {
    return FName.empty() ? GetConnectionKey() : FName;
}
std::string TConnectionItem::GetConnectionKey() const {
    return GuidToString(FGUID);
}
// Both parts are needed: a broker name with port 0 or a negative port counts as disabled.
bool TConnectionItem::GetBrokerEnabled() const {
    return !FBrokerServerName.empty() && FBrokerServerPort > 0;
}

// shared_from_this needs an item already owned by a shared_ptr; otherwise it throws
// std::bad_weak_ptr.
void TConnectionItem::SetList(TConnectionsList* aList) {
    MoveItemToList(FList, aList, shared_from_this());
}

int TConnectionItem::GetIndex() const {
    return FList ? FList->IndexOf(this) : -1;
}

// Loads can nest: from 2 the count drops to 1 and the item is still loading. An unmatched call
// goes from 0 to -1 and back to 0, so it cannot cancel out a later BeginLoad.
void TConnectionItem::EndLoad() {
    --FLoadingCnt;
    if (FLoadingCnt < 0) FLoadingCnt = 0;
}

std::string TConnectionItem::GetXML() const {
    return TConnectionXMLWriter(*this).GetXML();
}
void TConnectionItem::SetXML(const std::string& aValue) {
    TConnectionXMLReader(*this).SetXML(aValue);
}
std::string TConnectionItem::GetXMLHash() const {
    return TConnectionXMLWriter(*this).GetXMLHash();
}
void TConnectionItem::SaveToStream(TStream& aStream) const {
    TConnectionXMLWriter(*this).SaveToStream(aStream);
}
void TConnectionItem::LoadFromStream(TStream& aStream) {
    TConnectionXMLReader(*this).LoadFromStream(aStream);
}

void TConnectionItem::SaveToFile(const std::string& aFileName) const {
    // The document is made before the file is touched: a failure leaves the file as it was.
    const std::string bytes = TConnectionXMLWriter(*this).GetXMLBytes();
    // Only into a regular file: a FIFO or a device there would take the connection and
    // report nothing.
    const platform::FileDescriptor file = CreateRegularFile(aFileName);
    // The file has already been opened for writing, so a failure here can leave it incomplete; the
    // exception is what tells the caller.
    if (!platform::WriteAll(file.get(), bytes.data(), bytes.size())) throw EWriteError("Stream write error");
}

void TConnectionItem::LoadFromFile(const std::string& aFileName) {
    // Only a regular file, and never with a wait (a FIFO would hold the window until
    // someone writes to it); it is then read through the descriptor opened.
    const platform::FileDescriptor opened = OpenRegularFileToRead(aFileName);
    // Descriptor 7 gives "/proc/self/fd/7", which Linux resolves to the file already open, so
    // replacing the file under its name in between has no effect. The descriptor must still be
    // open when this path is opened.
    TFileStream file("/proc/self/fd/" + std::to_string(opened.get()), TFileMode::fmOpenRead);
    TConnectionXMLReader(*this).LoadFromStream(file);
}

}  // namespace vexa
