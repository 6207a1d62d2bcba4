#pragma once
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace vexa {

// Text encodings a message item can be saved in or loaded from. "No encoding" (an empty
// optional) means the system's ANSI code page (Windows-1252), which is byte-transparent:
// the raw message bytes go to the stream unchanged.
enum class TTextEncoding { Ansi, UTF8, Unicode /* UTF-16 LE */, BigEndianUnicode };
using TOptionalEncoding = std::optional<TTextEncoding>;

// Base of the objects a caller hangs on an item as its DataObject; the item owns it.
class TMessageItemDataObject {
public:
    virtual ~TMessageItemDataObject() = default;
};

// One message of a mail client (base of the send and receive items). Raw_Message holds
// the whole message as it travels: the raw bytes (headers and body), i.e. the text in
// the system's ANSI code page. Items are reference counted (shared_ptr).
class Tvx_MailClient_BaseMessageItem {
public:
    Tvx_MailClient_BaseMessageItem() = default;
    explicit Tvx_MailClient_BaseMessageItem(std::string rawMessage) : raw_(std::move(rawMessage)) {}
    virtual ~Tvx_MailClient_BaseMessageItem() = default;
    Tvx_MailClient_BaseMessageItem(const Tvx_MailClient_BaseMessageItem&) = delete;
    Tvx_MailClient_BaseMessageItem& operator=(const Tvx_MailClient_BaseMessageItem&) = delete;

    const std::string& Raw_Message() const { return raw_; }
    void SetRaw_Message(std::string value) { raw_ = std::move(value); }
    std::int64_t Tag() const { return tag_; }
    void SetTag(std::int64_t value) { tag_ = value; }
    // Free for the caller, not owned.
    void* Data() const { return data_; }
    void SetData(void* value) { data_ = value; }
    // Free for the caller, owned: freed with the item (or when replaced).
    TMessageItemDataObject* DataObject() const { return dataObject_.get(); }
    void SetDataObject(std::unique_ptr<TMessageItemDataObject> value) { dataObject_ = std::move(value); }

    // Writes the message in the encoding (ANSI when none), the encoding's byte-order mark
    // first when aWritePreamble and the encoding has one. Nothing else is written.
    void SaveToStream(std::ostream& aStream, TOptionalEncoding aEncoding = {}, bool aWritePreamble = true) const;
    // Creates the file anew (mode 0600) and saves into it; raises EFCreateError.
    void SaveToFile(const std::filesystem::path& aFileName, TOptionalEncoding aEncoding = {},
                    bool aWritePreamble = true) const;
    // Reads every byte from the stream's position to its end. With no encoding a
    // byte-order mark selects the encoding (else ANSI); with one, its mark is skipped.
    void LoadFromStream(std::istream& aStream, TOptionalEncoding aEncoding = {});
    // Raises EFOpenError when the file cannot be opened; the item is then unchanged.
    void LoadFromFile(const std::filesystem::path& aFileName, TOptionalEncoding aEncoding = {});

private:
    std::string raw_;
    std::int64_t tag_ = 0;
    void* data_ = nullptr;
    std::unique_ptr<TMessageItemDataObject> dataObject_;
};

using Ivx_MailClient_BaseMessageItem = std::shared_ptr<Tvx_MailClient_BaseMessageItem>;

// Converts message text between the item's ANSI bytes and an encoding's bytes.
std::string EncodeMessageText(const std::string& ansiText, TTextEncoding encoding);
std::string DecodeMessageText(const std::string& bytes, TTextEncoding encoding);
// The byte-order mark of an encoding (empty for ANSI).
std::string EncodingPreamble(TTextEncoding encoding);

}  // namespace vexa
