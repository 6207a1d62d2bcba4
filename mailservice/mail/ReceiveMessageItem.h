#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mailservice/mail/MessageItem.h"

namespace vexa {

enum class Tvx_MailClient_ReceiveMessageItems_ReportType {
    rtNoReport = 0,
    rtFailureReport = 1,
    rtDeliveryReceipt = 2,
    rtReadReceipt = 3,
    rtReceiptDeleted = 4,
    rtDelayedReport = 5,
};

// One retrieved message as the receive client hands it to its caller.
class Tvx_MailClient_ReceiveMessageItem : public Tvx_MailClient_BaseMessageItem {
public:
    using TReportType = Tvx_MailClient_ReceiveMessageItems_ReportType;

    Tvx_MailClient_ReceiveMessageItem(std::string aRaw_Message, bool aIsReport)
        : Tvx_MailClient_BaseMessageItem(std::move(aRaw_Message)), isReport_(aIsReport) {}

    bool IsReport() const { return isReport_; }
    void SetIsReport(bool value) { isReport_ = value; }
    bool IsEncrypted() const { return isEncrypted_; }
    void SetIsEncrypted(bool value) { isEncrypted_ = value; }
    // A date-time as days (with the time as fraction) since 1899-12-30; carried for the
    // caller, left 0.
    double SentDate() const { return sentDate_; }
    void SetSentDate(double value) { sentDate_ = value; }
    // Lines of the form name=value, owned by the item.
    std::vector<std::string>& Properties() { return properties_; }
    const std::vector<std::string>& Properties() const { return properties_; }
    // The value of the first line whose name equals aName (ASCII case ignored); empty
    // when there is none.
    std::string PropertyValue(const std::string& aName) const;
    std::int32_t Size() const { return size_; }
    void SetSize(std::int32_t value) { size_ = value; }
    std::int32_t AttachmentCount() const { return attachmentCount_; }
    void SetAttachmentCount(std::int32_t value) { attachmentCount_ = value; }
    TReportType ReportType() const { return reportType_; }
    void SetReportType(TReportType value) { reportType_ = value; }
    const std::string& UIDL() const { return uidl_; }
    void SetUIDL(std::string value) { uidl_ = std::move(value); }

private:
    double sentDate_ = 0;
    bool isReport_ = false;
    TReportType reportType_ = TReportType::rtNoReport;
    bool isEncrypted_ = false;
    std::int32_t size_ = 0;
    std::vector<std::string> properties_;
    std::int32_t attachmentCount_ = 0;
    std::string uidl_;
};

using Ivx_MailClient_ReceiveMessageItem = std::shared_ptr<Tvx_MailClient_ReceiveMessageItem>;

}  // namespace vexa
