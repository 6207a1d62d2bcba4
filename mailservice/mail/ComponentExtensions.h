#pragma once
#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "mailservice/mail/AttachmentFilter.h"
#include "framework/core/Enumeration.h"
#include "mailservice/mailin/Mail.h"
#include "mailservice/mailin/MailServer.h"

// Extensions of the MailIn component's objects: the extended mail (sender domain, indexed
// attachment list with kinds and enumerations), the Message-ID of a received mail, the
// header value parser and the server factory.
namespace vexa::MailIn {

enum class TMailAttachmentType : std::uint8_t {
    atUnknown = 0,
    atAttachment = 1,
    atInline = 2,
    atEmbeddedAttachment = 3,
    atEmbeddedInline = 4,
};
using TMailAttachmentTypes = std::set<TMailAttachmentType>;
enum class TAttachmentEnumType { etByAttachmentTypes = 0, etByIndices = 1, etReverse = 2 };

// An address that also knows its domain.
class IMailAddressExt : public IMailAddress {
  public:
    // The text after the last '@' of the address; empty without one.
    virtual std::string GetDomain() const = 0;
};
using IMailAddressExtPtr = std::shared_ptr<IMailAddressExt>;

class TMailAddressExt : public IMailAddressExt {
  public:
    explicit TMailAddressExt(IMailAddressPtr aAddress) : FAddress(std::move(aAddress)) {}
    std::string Address() const override { return FAddress ? FAddress->Address() : std::string(); }
    std::string Name() const override { return FAddress ? FAddress->Name() : std::string(); }
    std::string GetDomain() const override;

  private:
    IMailAddressPtr FAddress;
};

class IMailAttachments;
class TMailExt;

class IAttachmentExt : public IAttachment {
  public:
    // Position in its list, -1 when not in it.
    virtual int GetIndex() const = 0;
    // Creates (replaces) the file and writes the content into it; file errors pass on.
    virtual void SaveToFile(const std::string& aFileName) const = 0;
    // Writes the content at the stream's position; a stream that does not take it all raises.
    virtual void SaveToStream(std::ostream& aStream) const = 0;
    // Through aFilter (the default filter when empty) into aTarget.
    virtual void SaveFiltered(std::ostream& aTarget, IAttachmentFilterPtr aFilter) const = 0;
    virtual TMailAttachmentType GetAttachmentType() const = 0;
};
using IAttachmentExtPtr = std::shared_ptr<IAttachmentExt>;
using IMailAttachmentsEnumeration = Ivx_Enumeration<IAttachmentExtPtr>;
using IMailAttachmentsEnumerator = Ivx_Enumerator<IAttachmentExtPtr>;

// The attachments of one mail, in the component's order. The mail is not owned: the list
// must not outlive it.
class IMailAttachments {
  public:
    virtual ~IMailAttachments() = default;
    virtual int Count() const = 0;
    // Raises EArgumentOutOfRangeException outside 0 .. Count - 1.
    virtual IAttachmentExtPtr Item(int aIndex) const = 0;
    virtual int IndexOf(const IAttachmentExt* aItem) const = 0;
    virtual int Add(IAttachmentExtPtr aItem) = 0;
    // The chosen items in list order (each once; indices outside the list ignored).
    virtual std::shared_ptr<IMailAttachmentsEnumeration> ByIndices(const std::vector<int>& aIndices) = 0;
    virtual std::shared_ptr<IMailAttachmentsEnumeration> ByAttachmentTypes(
        const TMailAttachmentTypes& aTypes) = 0;
    // All items, last to first.
    virtual std::shared_ptr<IMailAttachmentsEnumeration> Reverse() = 0;
    virtual const TMail* GetMail() const = 0;
};
using IMailAttachmentsPtr = std::shared_ptr<IMailAttachments>;

// The component's mail object with the extended sender and attachment list.
class TMailExt : public TMail {
  public:
    // A new object on every read.
    IMailAddressExtPtr From() const;
    IMailAttachmentsPtr Attachments() const;
};

// A header value split at ';' into its main value and its name=value parameters.
class IMailHeaderItem {
  public:
    virtual ~IMailHeaderItem() = default;
    virtual std::string GetValue() const = 0;
    // The value of the first parameter of that name (ASCII case ignored); empty when none.
    virtual std::string GetSubValue(const std::string& aName) const = 0;
};
using IMailHeaderItemPtr = std::shared_ptr<IMailHeaderItem>;

IMailHeaderItemPtr CreateMailHeaderItem(const std::string& aHeaderValue);

// A new MailIn server object; the caller owns it.
std::unique_ptr<TMailServer> CreateMailServer();

// The mail's Message-ID header in angle brackets; empty when missing or empty.
std::string ReadMessageID(const TMailExt& aMail);
// ReadMessageID, or, when the mail has none, "<MD5@domain>" derived from the sender's
// address and name, the subject, today's short date and the sender's domain.
std::string GetMessageID(const TMailExt& aMail);

}  // namespace vexa::MailIn
