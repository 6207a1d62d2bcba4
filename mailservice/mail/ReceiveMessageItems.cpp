#include "mailservice/mail/ReceiveMessageItems.h"

#include <algorithm>

#include "platform/text/Utf.h"

namespace vexa {

namespace {

using Kind = Tvx_MailClient_ReceiveMessageItems_EnumType;
using ReportType = Tvx_MailClient_ReceiveMessageItems_ReportType;
using Item = Ivx_MailClient_ReceiveMessageItem;
using Storage = std::shared_ptr<std::vector<Item>>;

// One-to-one, length-keeping upper case independent of the process locale.
char32_t upperOf(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 0x20;
    if (c < 0x80) return c;
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x137) return (c & 1) ? c - 1 : c;
    if (c >= 0x139 && c <= 0x148) return (c & 1) ? c : c - 1;
    if (c >= 0x14A && c <= 0x177) return (c & 1) ? c - 1 : c;
    if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c : c - 1;
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20;
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    return c;
}

std::string upper(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    platform::forEachCodePoint(text, [&](char32_t c) { platform::appendUtf8(out, upperOf(c)); });
    return out;
}

struct Filter {
    Kind kind = Kind::itMail;
    std::string propertyName;
    std::string propertyValue;
    std::int32_t sizeFrom = 0;
    std::int32_t sizeTo = 0;
    TSearchByPropertyValueFlags flags = 0;
    ReportType reportType = ReportType::rtNoReport;

    bool passes(const Item& item) const {
        switch (kind) {
            case Kind::itReport: return item->IsReport();
            case Kind::itMail: return !item->IsReport();
            case Kind::itSize: return sizeFrom <= item->Size() && item->Size() <= sizeTo;
            case Kind::itReportType: return item->IsReport() && item->ReportType() == reportType;
            case Kind::itProperty: return propertyPasses(item);
        }
        return false;
    }

    bool propertyPasses(const Item& item) const {
        std::string value = item->PropertyValue(propertyName);
        std::string wanted = propertyValue;
        if (!(flags & pfCaseSensitive)) {
            value = upper(value);
            wanted = upper(wanted);
        }
        if (flags & pfWholePhrase) {
            // Compared up to the first zero character, as the platform's strings were.
            return value.substr(0, value.find('\0')) == wanted.substr(0, wanted.find('\0'));
        }
        return !wanted.empty() && value.find(wanted) != std::string::npos;
    }
};

template <typename Base>
class FilterHolder : public Base {
public:
    std::string PropertyName() const override { return f_.propertyName; }
    void SetPropertyName(const std::string& v) override { f_.propertyName = v; }
    std::string PropertyValue() const override { return f_.propertyValue; }
    void SetPropertyValue(const std::string& v) override { f_.propertyValue = v; }
    std::int32_t SizeFrom() const override { return f_.sizeFrom; }
    std::int32_t SizeTo() const override { return f_.sizeTo; }
    void SetSizeFrom(std::int32_t v) override { f_.sizeFrom = v; }
    void SetSizeTo(std::int32_t v) override { f_.sizeTo = v; }
    TSearchByPropertyValueFlags Flags() const override { return f_.flags; }
    void SetFlags(TSearchByPropertyValueFlags v) override { f_.flags = v; }
    Tvx_MailClient_ReceiveMessageItems_ReportType ReportType() const override { return f_.reportType; }
    void SetReportType(Tvx_MailClient_ReceiveMessageItems_ReportType v) override { f_.reportType = v; }

protected:
    Filter f_;
};

class ReceiveEnumerator final
    : public TLiveListEnumerator<Item, FilterHolder<Ivx_MailClient_ReceiveMessageItems_Enumerator>> {
public:
    ReceiveEnumerator(Storage items, Filter f) : TLiveListEnumerator(std::move(items)) { f_ = std::move(f); }

protected:
    bool Passes(const Item& item) const override { return f_.passes(item); }
};

class ReceiveEnumeration final : public FilterHolder<Ivx_MailClient_ReceiveMessageItems_Enumeration> {
public:
    ReceiveEnumeration(Storage items, Filter f) : items_(std::move(items)) { f_ = std::move(f); }
    std::shared_ptr<Ivx_Enumerator<Item>> GetEnumerator() const override {
        return std::make_shared<ReceiveEnumerator>(items_, f_);
    }

private:
    Storage items_;
};

}  // namespace

Item Tvx_MailClient_ReceiveMessageItems::NewItem(const std::string& aRaw_Message, bool aIsReport) {
    return std::make_shared<Tvx_MailClient_ReceiveMessageItem>(aRaw_Message, aIsReport);
}

int Tvx_MailClient_ReceiveMessageItems::AddItem(const std::string& aRaw_Message, bool aIsReport) {
    return Add(NewItem(aRaw_Message, aIsReport));
}

Tvx_MailClient_ReceiveMessageItems::EnumerationPtr Tvx_MailClient_ReceiveMessageItems::make(Kind kind) const {
    Filter f;
    f.kind = kind;
    return std::make_shared<ReceiveEnumeration>(storage(), std::move(f));
}

Tvx_MailClient_ReceiveMessageItems::EnumerationPtr Tvx_MailClient_ReceiveMessageItems::Mails() const {
    return make(Kind::itMail);
}

Tvx_MailClient_ReceiveMessageItems::EnumerationPtr Tvx_MailClient_ReceiveMessageItems::Reports() const {
    return make(Kind::itReport);
}

Tvx_MailClient_ReceiveMessageItems::EnumerationPtr Tvx_MailClient_ReceiveMessageItems::ByPropertyValue(
    const std::string& aPropertyName, const std::string& aPropertyValue, TSearchByPropertyValueFlags aFlags) const {
    auto e = make(Kind::itProperty);
    e->SetPropertyName(aPropertyName);
    e->SetPropertyValue(aPropertyValue);
    e->SetFlags(aFlags);
    return e;
}

Tvx_MailClient_ReceiveMessageItems::EnumerationPtr Tvx_MailClient_ReceiveMessageItems::ByReportType(
    ReportType aReportType) const {
    auto e = make(Kind::itReportType);
    e->SetReportType(aReportType);
    return e;
}

Tvx_MailClient_ReceiveMessageItems::EnumerationPtr Tvx_MailClient_ReceiveMessageItems::BySize(
    std::int32_t aSizeFrom, std::int32_t aSizeTo) const {
    auto e = make(Kind::itSize);
    e->SetSizeFrom(aSizeFrom);
    e->SetSizeTo(aSizeTo);
    return e;
}

}  // namespace vexa
