#include "mailservice/mail/ReceiveMessageItem.h"

#include <strings.h>

namespace vexa {

std::string Tvx_MailClient_ReceiveMessageItem::PropertyValue(const std::string& aName) const {
    for (const std::string& line : properties_) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (eq == aName.size() && ::strncasecmp(line.data(), aName.data(), eq) == 0) return line.substr(eq + 1);
    }
    return {};
}

}  // namespace vexa
