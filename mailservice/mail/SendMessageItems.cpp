#include "mailservice/mail/SendMessageItems.h"

#include <algorithm>

namespace vexa {

namespace {

using Kind = Tvx_MailClient_SendMessageItems_Type;
using Item = Ivx_MailClient_SendMessageItem;
using Storage = std::shared_ptr<std::vector<Item>>;
using Results = std::vector<std::int32_t>;

class SendEnumerator final : public TLiveListEnumerator<Item> {
public:
    SendEnumerator(Storage items, Kind kind, Results results)
        : TLiveListEnumerator<Item>(std::move(items)), kind_(kind), results_(std::move(results)) {}

protected:
    bool Passes(const Item& item) const override {
        switch (kind_) {
            case Kind::itHandled: return item->Handled();
            case Kind::itUnhandled: return !item->Handled();
            case Kind::itSendResult: return std::binary_search(results_.begin(), results_.end(), item->SendResult());
        }
        return false;
    }

private:
    Kind kind_;
    Results results_;
};

class SendEnumeration final : public Ivx_Enumeration<Item> {
public:
    SendEnumeration(Storage items, Kind kind, Results results)
        : items_(std::move(items)), kind_(kind), results_(std::move(results)) {}
    std::shared_ptr<Ivx_Enumerator<Item>> GetEnumerator() const override {
        return std::make_shared<SendEnumerator>(items_, kind_, results_);
    }

private:
    Storage items_;
    Kind kind_;
    Results results_;
};

}  // namespace

int Tvx_MailClient_SendMessageItems::AddItem(const std::string& aRaw_Message, bool aHandled) {
    return Add(std::make_shared<Tvx_MailClient_SendMessageItem>(aRaw_Message, aHandled));
}

std::shared_ptr<Ivx_MailClient_SendMessageItems_Enumeration> Tvx_MailClient_SendMessageItems::HandledMessages() const {
    return std::make_shared<SendEnumeration>(storage(), Kind::itHandled, Results{});
}

std::shared_ptr<Ivx_MailClient_SendMessageItems_Enumeration> Tvx_MailClient_SendMessageItems::UnhandledMessages() const {
    return std::make_shared<SendEnumeration>(storage(), Kind::itUnhandled, Results{});
}

std::shared_ptr<Ivx_MailClient_SendMessageItems_Enumeration> Tvx_MailClient_SendMessageItems::MessagesWithSendResults(
    std::vector<std::int32_t> aSendResults) const {
    // The test searches by binary search: sorted here, so callers may pass any order.
    std::sort(aSendResults.begin(), aSendResults.end());
    return std::make_shared<SendEnumeration>(storage(), Kind::itSendResult, std::move(aSendResults));
}

}  // namespace vexa
