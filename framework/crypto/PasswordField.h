#pragma once
#include <functional>
#include <string>

namespace vexa {

// What TPasswordTools::RegisterPasswordField needs of a database field: its stored
// value as text and a pair of text hooks. The dataset field classes implement it, so
// the field shows and takes plain text while the database holds only cipher text.
class IPasswordField {
public:
    virtual ~IPasswordField() = default;

    // Returns the text shown for the field (read for display and for editing alike).
    using GetTextHandler = std::function<std::string(const IPasswordField& field)>;
    // Takes the text given to the field and stores what belongs in the database.
    using SetTextHandler = std::function<void(IPasswordField& field, const std::string& text)>;

    virtual void SetTextHandlers(GetTextHandler onGetText, SetTextHandler onSetText) = 0;
    // The stored value as text; NULL reads as the empty text.
    virtual std::string StoredValueAsString() const = 0;
    virtual void SetStoredValue(const std::string& value) = 0;
};

}  // namespace vexa
