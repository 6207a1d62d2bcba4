#include "framework/db/IBField.h"

namespace vexa {

std::string TIBField::Text() const { return onGetText_ ? onGetText_(*this) : AsString(); }

void TIBField::SetText(const std::string& text) {
    if (onSetText_)
        onSetText_(*this, text);
    else
        SetStoredValue(text);
}

void TIBField::SetTextHandlers(GetTextHandler onGetText, SetTextHandler onSetText) {
    onGetText_ = std::move(onGetText);
    onSetText_ = std::move(onSetText);
}

}  // namespace vexa
