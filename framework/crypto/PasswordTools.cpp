#include "framework/crypto/PasswordTools.h"

#include "framework/crypto/RijndaelEncoder.h"

namespace vexa {

namespace {

// The two field-text handlers shared by every registered field. No data of its own.
class TPasswordFieldHandler {
public:
    std::string OnGetText(const IPasswordField& field) const {
        return TPasswordTools::DecodeString(field.StoredValueAsString(), TPasswordTools::StoredSecretEncoder());
    }
    void OnSetText(IPasswordField& field, const std::string& text) const {
        field.SetStoredValue(TPasswordTools::EncodeString(text, TPasswordTools::StoredSecretEncoder()));
    }
};

const TPasswordFieldHandler& passwordFieldHandler() {
    static const TPasswordFieldHandler handler;  // made once, thread-safe
    return handler;
}

}  // namespace

IPasswordEncoderPtr TPasswordTools::StoredSecretEncoder() {
    return std::make_shared<TRijndaelEncoder>(FixedKeyText, std::make_shared<TSHA1HashClassProducer>());
}

std::string TPasswordTools::EncodeString(const std::string& aString, const IPasswordEncoderPtr& aEncoder) {
    return aEncoder ? aEncoder->Encode(aString) : aString;
}

std::string TPasswordTools::DecodeString(const std::string& aString, const IPasswordEncoderPtr& aEncoder) {
    return aEncoder ? aEncoder->Decode(aString) : aString;
}

std::string TPasswordTools::EncodeString(const std::optional<std::string>& aString, const IPasswordEncoderPtr& aEncoder) {
    return EncodeString(aString.value_or(std::string()), aEncoder);
}

std::string TPasswordTools::DecodeString(const std::optional<std::string>& aString, const IPasswordEncoderPtr& aEncoder) {
    return DecodeString(aString.value_or(std::string()), aEncoder);
}

void TPasswordTools::RegisterPasswordField(IPasswordField* aField) {
    if (!aField) return;
    const TPasswordFieldHandler& handler = passwordFieldHandler();
    aField->SetTextHandlers([&handler](const IPasswordField& f) { return handler.OnGetText(f); },
                            [&handler](IPasswordField& f, const std::string& text) { handler.OnSetText(f, text); });
}

}  // namespace vexa
