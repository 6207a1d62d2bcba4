#include "mailservice/mail/ComponentExtensions.h"

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

#include "mailservice/mailin/MailInException.h"
#include "mailservice/mailin/TextUtil.h"
#include "platform/text/CodePage.h"

namespace vexa::MailIn {

namespace {

class TMailHeaderItemImpl : public IMailHeaderItem {
  public:
    explicit TMailHeaderItemImpl(const std::string& aHeaderValue) : FHeaderValue(aHeaderValue) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (true) {
            std::size_t semi = FHeaderValue.find(';', start);
            parts.push_back(
                FHeaderValue.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
            if (semi == std::string::npos) break;
            start = semi + 1;
        }
        FValue = parts.front();
        for (std::size_t i = 1; i < parts.size(); ++i) FSubValues.emplace_back(Trim(parts[i]));
    }
    std::string GetValue() const override { return FValue; }
    std::string GetSubValue(const std::string& aName) const override {
        for (const auto& line : FSubValues) {
            auto eq = line.find('=');
            if (eq != std::string::npos && EqualsNoCase(std::string_view(line).substr(0, eq), aName))
                return line.substr(eq + 1);
        }
        return {};
    }

  private:
    std::string FHeaderValue;
    std::string FValue;
    std::vector<std::string> FSubValues;  // name=value lines
};

class TMailAttachments;

class TAttachmentExt : public IAttachmentExt {
  public:
    TAttachmentExt(IAttachmentPtr aAttachment, const TMail* aMail, const IMailAttachments* aList)
        : FAttachment(std::move(aAttachment)), FMail(aMail), FList(aList) {}

    std::string Name() const override { return FAttachment->Name(); }
    std::string ContentID() const override { return FAttachment->ContentID(); }
    std::string ContentType() const override { return FAttachment->ContentType(); }
    IHeaderCollectionPtr Headers() const override { return FAttachment->Headers(); }
    std::string Content() const override { return FAttachment->Content(); }

    int GetIndex() const override { return FList ? FList->IndexOf(this) : -1; }
    void SaveToFile(const std::string& aFileName) const override {
        std::ofstream out(aFileName, std::ios::binary | std::ios::trunc);
        if (!out) throw Exception("Cannot create file \"" + aFileName + "\"");
        SaveToStream(out);
        out.close();
        if (!out) throw Exception("Cannot write file \"" + aFileName + "\"");
    }
    void SaveToStream(std::ostream& aStream) const override {
        const std::string bytes = FAttachment->Content();
        aStream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!aStream) throw Exception("Stream write error");
    }
    void SaveFiltered(std::ostream& aTarget, IAttachmentFilterPtr aFilter) const override {
        if (!aFilter) aFilter = DefaultAttachmentFilter();
        std::stringstream memory(std::ios::in | std::ios::out | std::ios::binary);
        SaveToStream(memory);
        aFilter->Filter(memory, aTarget);
    }
    TMailAttachmentType GetAttachmentType() const override {
        const std::string kind = AsciiLower(
            CreateMailHeaderItem(FAttachment->Headers()->GetValueOfKey("Content-Disposition"))->GetValue());
        if (kind == "attachment")
            return embedded() ? TMailAttachmentType::atEmbeddedAttachment : TMailAttachmentType::atAttachment;
        if (kind == "inline")
            return embedded() ? TMailAttachmentType::atEmbeddedInline : TMailAttachmentType::atInline;
        return TMailAttachmentType::atUnknown;
    }

  private:
    bool embedded() const {
        if (!FMail) return false;
        const std::string& html = FMail->HtmlBody();
        for (const std::string& id : {FAttachment->ContentID(), FAttachment->Name()})
            if (!id.empty() && html.find("cid:" + id) != std::string::npos) return true;
        return false;
    }

    IAttachmentPtr FAttachment;
    const TMail* FMail;
    // Every reference handed out by the list also holds the list (see TMailAttachments::Item),
    // so the list outlives any outside use of its attachments without a reference cycle.
    const IMailAttachments* FList;
};

class TMailAttachmentsEnumerator : public IMailAttachmentsEnumerator {
  public:
    TMailAttachmentsEnumerator(IMailAttachmentsPtr aItems, TAttachmentEnumType aType,
                               TMailAttachmentTypes aTypes, std::vector<int> aIndices)
        : FItems(std::move(aItems)),
          FAttachmentTypes(std::move(aTypes)),
          FEnumType(aType),
          FIndices(std::move(aIndices)),
          FIndex(aType == TAttachmentEnumType::etReverse ? FItems->Count() : -1) {}

    IAttachmentExtPtr GetCurrent() const override {
        if (FIndex < 0 || FIndex >= FItems->Count()) throw EArgumentOutOfRangeException();
        return FItems->Item(FIndex);
    }
    bool MoveNext() override {
        while (true) {
            if (FEnumType == TAttachmentEnumType::etReverse) {
                if (!(FIndex > 0)) return false;
                --FIndex;
            } else {
                if (!(FIndex < FItems->Count() - 1)) return false;
                ++FIndex;
            }
            auto item = FItems->Item(FIndex);
            switch (FEnumType) {
                case TAttachmentEnumType::etByAttachmentTypes:
                    if (FAttachmentTypes.count(item->GetAttachmentType())) return true;
                    break;
                case TAttachmentEnumType::etByIndices:
                    if (std::find(FIndices.begin(), FIndices.end(), item->GetIndex()) != FIndices.end())
                        return true;
                    break;
                case TAttachmentEnumType::etReverse:
                    return true;
            }
        }
    }

  private:
    IMailAttachmentsPtr FItems;
    TMailAttachmentTypes FAttachmentTypes;
    TAttachmentEnumType FEnumType;
    std::vector<int> FIndices;
    int FIndex;
};

class TMailAttachmentsEnumeration : public IMailAttachmentsEnumeration {
  public:
    TMailAttachmentsEnumeration(IMailAttachmentsPtr aItems, TAttachmentEnumType aType)
        : FItems(std::move(aItems)), FEnumType(aType) {}
    std::shared_ptr<IMailAttachmentsEnumerator> GetEnumerator() const override {
        return std::make_shared<TMailAttachmentsEnumerator>(FItems, FEnumType, FAttachmentTypes, FIndices);
    }
    TMailAttachmentTypes FAttachmentTypes;
    std::vector<int> FIndices;

  private:
    IMailAttachmentsPtr FItems;
    TAttachmentEnumType FEnumType;
};

class TMailAttachments : public IMailAttachments, public std::enable_shared_from_this<TMailAttachments> {
  public:
    explicit TMailAttachments(const TMail* aMail) : FMail(aMail) {}

    int Count() const override { return static_cast<int>(items_.size()); }
    IAttachmentExtPtr Item(int aIndex) const override {
        if (aIndex < 0 || aIndex >= Count()) throw EArgumentOutOfRangeException();
        // Shares the list's ownership: an attachment kept by a caller keeps its list, and
        // with it its index, alive.
        return IAttachmentExtPtr(shared_from_this(), items_[static_cast<std::size_t>(aIndex)].get());
    }
    int IndexOf(const IAttachmentExt* aItem) const override {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i].get() == aItem) return static_cast<int>(i);
        return -1;
    }
    int Add(IAttachmentExtPtr aItem) override {
        items_.push_back(std::move(aItem));
        return Count() - 1;
    }
    std::shared_ptr<IMailAttachmentsEnumeration> ByIndices(const std::vector<int>& aIndices) override {
        auto e = std::make_shared<TMailAttachmentsEnumeration>(shared_from_this(),
                                                               TAttachmentEnumType::etByIndices);
        e->FIndices = aIndices;
        return e;
    }
    std::shared_ptr<IMailAttachmentsEnumeration> ByAttachmentTypes(
        const TMailAttachmentTypes& aTypes) override {
        auto e = std::make_shared<TMailAttachmentsEnumeration>(shared_from_this(),
                                                               TAttachmentEnumType::etByAttachmentTypes);
        e->FAttachmentTypes = aTypes;
        return e;
    }
    std::shared_ptr<IMailAttachmentsEnumeration> Reverse() override {
        return std::make_shared<TMailAttachmentsEnumeration>(shared_from_this(),
                                                             TAttachmentEnumType::etReverse);
    }
    const TMail* GetMail() const override { return FMail; }

    void fill() {
        if (!FMail) return;
        for (const auto& a : FMail->AttachmentList())
            Add(std::make_shared<TAttachmentExt>(a, FMail, this));
    }

  private:
    const TMail* FMail;
    std::vector<IAttachmentExtPtr> items_;
};

std::string md5UpperHex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1)
        throw Exception("MD5 digest failed");
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string todayShortDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year + 1900);
    return buffer;
}

}  // namespace

std::string TMailAddressExt::GetDomain() const {
    const std::string address = Address();
    const auto at = address.rfind('@');
    return at == std::string::npos ? std::string() : address.substr(at + 1);
}

IMailAddressExtPtr TMailExt::From() const {
    return std::make_shared<TMailAddressExt>(TMail::From());
}

IMailAttachmentsPtr TMailExt::Attachments() const {
    auto list = std::make_shared<TMailAttachments>(this);
    list->fill();
    return list;
}

IMailHeaderItemPtr CreateMailHeaderItem(const std::string& aHeaderValue) {
    return std::make_shared<TMailHeaderItemImpl>(aHeaderValue);
}

std::unique_ptr<TMailServer> CreateMailServer() {
    return std::make_unique<TMailServer>();
}

std::string ReadMessageID(const TMailExt& aMail) {
    std::string id = aMail.Headers()->GetValueOfKey("Message-ID");
    if (id.empty()) return id;
    if (id.front() != '<') id.insert(id.begin(), '<');
    if (id.back() != '>') id.push_back('>');
    return id;
}

std::string GetMessageID(const TMailExt& aMail) {
    std::string id = ReadMessageID(aMail);
    if (!id.empty()) return id;
    const auto from = aMail.From();
    const std::string domain = from->GetDomain();
    std::string text;
    for (const std::string& line : {from->Address(), from->Name(), aMail.Subject(), todayShortDate(), domain})
        text += platform::utf8ToAnsi(line) + "\r\n";
    return "<" + md5UpperHex(text) + "@" + domain + ">";
}

}  // namespace vexa::MailIn
