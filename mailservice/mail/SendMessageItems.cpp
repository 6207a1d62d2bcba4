#include "mailservice/mail/SendMessageItems.h"

#include <algorithm>

namespace vexa {

namespace {

using Kind = Tvx_MailClient_SendMessageItems_Type;
using Item = Ivx_MailClient_SendMessageItem;
using Storage = std::shared_ptr<std::vector<Item>>;

bool passes(Kind kind, const std::vector<std::int32_t>& results, const Item& item) {
    switch (kind) {
        case Kind::itHandled: return item->Handled();
        case Kind::itUnhandled: return !item->Handled();
        case Kind::itSendResult: return std::binary_search(results.begin(), results.end(), item->SendResult());
    }
    return false;
}

class SendEnumerator final : public Ivx_Enumerator<Item> {
public:
    SendEnumerator(Storage items, Kind kind, std::vector<std::int32_t> results)
        : items_(std::move(items)), kind_(kind), results_(std::move(results)) {}

    Item GetCurrent() const override {
        if (index_ < 0 || !valid_ || index_ >= static_cast<int>(items_->size())) throw EArgumentOutOfRangeException();
        return (*items_)[static_cast<std::size_t>(index_)];
    }

    bool MoveNext() override {
        // The filter runs on the live list: items added behind the index are seen.
        while (index_ < static_cast<int>(items_->size()) - 1) {
            ++index_;
            if (passes(kind_, results_, (*items_)[static_cast<std::size_t>(index_)])) return valid_ = true;
        }
        return valid_ = false;
    }

private:
    Storage items_;
    Kind kind_;
    std::vector<std::int32_t> results_;
    int index_ = -1;
    bool valid_ = false;
};

class SendEnumeration final : public Ivx_Enumeration<Item> {
public:
    SendEnumeration(Storage items, Kind kind, std::vector<std::int32_t> results)
        : items_(std::move(items)), kind_(kind), results_(std::move(results)) {}
    std::shared_ptr<Ivx_Enumerator<Item>> GetEnumerator() const override {
        return std::make_shared<SendEnumerator>(items_, kind_, results_);
    }

private:
    Storage items_;
    Kind kind_;
    std::vector<std::int32_t> results_;
};

}  // namespace

Tvx_MailClient_SendMessageItems::Tvx_MailClient_SendMessageItems() : items_(std::make_shared<std::vector<Item>>()) {}

const Item& Tvx_MailClient_SendMessageItems::operator[](int index) const {
    if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
    return (*items_)[static_cast<std::size_t>(index)];
}

int Tvx_MailClient_SendMessageItems::Add(Item item) {
    items_->push_back(std::move(item));
    return Count() - 1;
}

void Tvx_MailClient_SendMessageItems::Insert(int index, Item item) {
    if (index < 0 || index > Count()) throw EArgumentOutOfRangeException();
    items_->insert(items_->begin() + index, std::move(item));
}

void Tvx_MailClient_SendMessageItems::Delete(int index) {
    if (index < 0 || index >= Count()) throw EArgumentOutOfRangeException();
    items_->erase(items_->begin() + index);
}

int Tvx_MailClient_SendMessageItems::IndexOf(const Item& item) const {
    const auto it = std::find(items_->begin(), items_->end(), item);
    return it == items_->end() ? -1 : static_cast<int>(it - items_->begin());
}

int Tvx_MailClient_SendMessageItems::AddItem(const std::string& aRaw_Message, bool aHandled) {
    return Add(std::make_shared<Tvx_MailClient_SendMessageItem>(aRaw_Message, aHandled));
}

std::shared_ptr<Ivx_MailClient_SendMessageItems_Enumeration> Tvx_MailClient_SendMessageItems::HandledMessages() const {
    return std::make_shared<SendEnumeration>(items_, Kind::itHandled, std::vector<std::int32_t>{});
}

std::shared_ptr<Ivx_MailClient_SendMessageItems_Enumeration> Tvx_MailClient_SendMessageItems::UnhandledMessages() const {
    return std::make_shared<SendEnumeration>(items_, Kind::itUnhandled, std::vector<std::int32_t>{});
}

std::shared_ptr<Ivx_MailClient_SendMessageItems_Enumeration> Tvx_MailClient_SendMessageItems::MessagesWithSendResults(
    std::vector<std::int32_t> aSendResults) const {
    return std::make_shared<SendEnumeration>(items_, Kind::itSendResult, std::move(aSendResults));
}

}  // namespace vexa
