#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Enumeration.h"
#include "mailservice/mail/MessageItems.h"
#include "mailservice/mail/ReceiveMessageItem.h"

namespace vexa {

enum class Tvx_MailClient_ReceiveMessageItems_EnumType { itReport, itMail, itProperty, itSize, itReportType };

// Flags of the property search (bit 0 case sensitive, bit 1 whole phrase).
enum TSearchByPropertyValueFlag : unsigned { pfCaseSensitive = 1u << 0, pfWholePhrase = 1u << 1 };
using TSearchByPropertyValueFlags = unsigned;

// Enumerator and enumeration of receive items, with their filter values readable and
// writable (a change applies to the following steps).
class Ivx_MailClient_ReceiveMessageItems_Filter {
public:
    virtual ~Ivx_MailClient_ReceiveMessageItems_Filter() = default;
    virtual std::string PropertyName() const = 0;
    virtual void SetPropertyName(const std::string& value) = 0;
    virtual std::string PropertyValue() const = 0;
    virtual void SetPropertyValue(const std::string& value) = 0;
    virtual std::int32_t SizeFrom() const = 0;
    virtual std::int32_t SizeTo() const = 0;
    virtual void SetSizeFrom(std::int32_t value) = 0;
    virtual void SetSizeTo(std::int32_t value) = 0;
    virtual TSearchByPropertyValueFlags Flags() const = 0;
    virtual void SetFlags(TSearchByPropertyValueFlags value) = 0;
    virtual Tvx_MailClient_ReceiveMessageItems_ReportType ReportType() const = 0;
    virtual void SetReportType(Tvx_MailClient_ReceiveMessageItems_ReportType value) = 0;
};

class Ivx_MailClient_ReceiveMessageItems_Enumerator : public Ivx_Enumerator<Ivx_MailClient_ReceiveMessageItem>,
                                                       public Ivx_MailClient_ReceiveMessageItems_Filter {};
class Ivx_MailClient_ReceiveMessageItems_Enumeration : public Ivx_Enumeration<Ivx_MailClient_ReceiveMessageItem>,
                                                        public Ivx_MailClient_ReceiveMessageItems_Filter {};

// The receive client's list of receive items: one reference per entry.
class Tvx_MailClient_ReceiveMessageItems : public Tvx_MailClient_MessageItemList<Ivx_MailClient_ReceiveMessageItem> {
public:
    using Item = Ivx_MailClient_ReceiveMessageItem;
    using EnumerationPtr = std::shared_ptr<Ivx_MailClient_ReceiveMessageItems_Enumeration>;

    // A new item in no list.
    static Item NewItem(const std::string& aRaw_Message, bool aIsReport);
    int AddItem(const std::string& aRaw_Message, bool aIsReport);
    int AddMailItem(const std::string& aRaw_Message) { return AddItem(aRaw_Message, false); }
    int AddReportItem(const std::string& aRaw_Message) { return AddItem(aRaw_Message, true); }

    EnumerationPtr Mails() const;
    EnumerationPtr Reports() const;
    // Items whose property aPropertyName matches aPropertyValue: without pfCaseSensitive
    // both are upper-cased first; with pfWholePhrase they must be equal, else the wanted
    // text must occur in the value.
    EnumerationPtr ByPropertyValue(const std::string& aPropertyName, const std::string& aPropertyValue,
                                   TSearchByPropertyValueFlags aFlags) const;
    // Reports (IsReport true) of that type.
    EnumerationPtr ByReportType(Tvx_MailClient_ReceiveMessageItems_ReportType aReportType) const;
    // Items whose Size lies between the bounds, both included.
    EnumerationPtr BySize(std::int32_t aSizeFrom, std::int32_t aSizeTo) const;

private:
    EnumerationPtr make(Tvx_MailClient_ReceiveMessageItems_EnumType kind) const;
};

}  // namespace vexa
