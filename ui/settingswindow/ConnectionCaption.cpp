#include "ui/settingswindow/ConnectionCaption.h"

#include <algorithm>

#include "ui/dialogs/BoundedText.h"

namespace vexa {

QString ConnectionCaption(const std::string& aName) {
    // Only the start is converted: the rest is never shown. At most four bytes make one
    // character, so a longer name still yields more characters than are shown and is cut.
    const std::size_t taken = std::min<std::size_t>(aName.size(), (kConnectionCaptionChars + 1) * 4);
    return ui::OneLineShownText(QString::fromUtf8(aName.data(), static_cast<qsizetype>(taken)),
                                kConnectionCaptionChars);
}

}  // namespace vexa
