#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Enumeration.h"
#include "mailservice/mail/MessageItems.h"
#include "mailservice/mail/SendMessageItem.h"

namespace vexa {

enum class Tvx_MailClient_SendMessageItems_Type { itHandled, itUnhandled, itSendResult };

using Ivx_MailClient_SendMessageItems_Enumeration = Ivx_Enumeration<Ivx_MailClient_SendMessageItem>;
using Ivx_MailClient_SendMessageItems_Enumerator = Ivx_Enumerator<Ivx_MailClient_SendMessageItem>;

// The send client's list of send items: one reference per entry. Enumerations made from
// it share the list's storage and filter the live list at every step.
class Tvx_MailClient_SendMessageItems : public Tvx_MailClient_MessageItemList<Ivx_MailClient_SendMessageItem> {
public:
    using Item = Ivx_MailClient_SendMessageItem;

    // Creates an item with that raw message and flag, appends it and returns its index.
    int AddItem(const std::string& aRaw_Message, bool aHandled);
    int AddHandledItem(const std::string& aRaw_Message) { return AddItem(aRaw_Message, true); }
    int AddUnhandledItem(const std::string& aRaw_Message) { return AddItem(aRaw_Message, false); }

    std::shared_ptr<Ivx_MailClient_SendMessageItems_Enumeration> HandledMessages() const;
    std::shared_ptr<Ivx_MailClient_SendMessageItems_Enumeration> UnhandledMessages() const;
    // The items whose SendResult is one of the values; pass them sorted ascending
    // (they are searched by binary search).
    std::shared_ptr<Ivx_MailClient_SendMessageItems_Enumeration> MessagesWithSendResults(
        std::vector<std::int32_t> aSendResults) const;
};

}  // namespace vexa
