#pragma once
#include <optional>
#include <string>

#include "framework/crypto/PasswordEncoder.h"
#include "framework/crypto/PasswordField.h"

namespace vexa {

// Applies an encoder to texts and hooks password fields of datasets. Every stored
// secret of the system uses StoredSecretEncoder(): Rijndael on the fixed key text with
// SHA-1, Base64 text. (Setting an edit control's password character belongs to the
// window toolkit and lives with the UI library.)
class TPasswordTools {
public:
    TPasswordTools() = delete;

    // The system's fixed key text of stored secrets, the same in every program.
    static constexpr const char* FixedKeyText = "7E1F0B2C9D4A6E8F1B3C5D7E9F0A2B4C";

    // A new TRijndaelEncoder on the fixed key text with the SHA-1 producer.
    static IPasswordEncoderPtr StoredSecretEncoder();

    // The encoder applied to the text; the text unchanged when the encoder is empty.
    static std::string EncodeString(const std::string& aString, const IPasswordEncoderPtr& aEncoder);
    static std::string DecodeString(const std::string& aString, const IPasswordEncoderPtr& aEncoder);
    // Variant forms: std::nullopt is Null and counts as the empty text.
    static std::string EncodeString(const std::optional<std::string>& aString, const IPasswordEncoderPtr& aEncoder);
    static std::string DecodeString(const std::optional<std::string>& aString, const IPasswordEncoderPtr& aEncoder);
    static std::string EncodeString(const char* aString, const IPasswordEncoderPtr& aEncoder) {
        return EncodeString(std::string(aString ? aString : ""), aEncoder);
    }
    static std::string DecodeString(const char* aString, const IPasswordEncoderPtr& aEncoder) {
        return DecodeString(std::string(aString ? aString : ""), aEncoder);
    }

    // The same as EncodeString / DecodeString.
    static std::string EncodePassword(const std::string& aPassword, const IPasswordEncoderPtr& aEncoder) {
        return EncodeString(aPassword, aEncoder);
    }
    static std::string DecodePassword(const std::string& aPassword, const IPasswordEncoderPtr& aEncoder) {
        return DecodeString(aPassword, aEncoder);
    }
    static std::string EncodePassword(const std::optional<std::string>& aPassword, const IPasswordEncoderPtr& aEncoder) {
        return EncodeString(aPassword, aEncoder);
    }
    static std::string DecodePassword(const std::optional<std::string>& aPassword, const IPasswordEncoderPtr& aEncoder) {
        return DecodeString(aPassword, aEncoder);
    }
    static std::string EncodePassword(const char* aPassword, const IPasswordEncoderPtr& aEncoder) {
        return EncodeString(aPassword, aEncoder);
    }
    static std::string DecodePassword(const char* aPassword, const IPasswordEncoderPtr& aEncoder) {
        return DecodeString(aPassword, aEncoder);
    }

    // Hooks the field so that its text reads decoded (for display and editing) and a
    // text written to it is stored encoded, both with StoredSecretEncoder(). Nothing for
    // a null field. Thread-safe; the process-wide handler is made on the first call and
    // lives to the end of the process.
    static void RegisterPasswordField(IPasswordField* aField);
};

}  // namespace vexa
