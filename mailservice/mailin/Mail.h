#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mailservice/mailin/HeaderCollection.h"

namespace vexa::MailIn {

// A mailbox: address and display name (both empty when the message names none).
class IMailAddress {
  public:
    virtual ~IMailAddress() = default;
    virtual std::string Address() const = 0;
    virtual std::string Name() const = 0;
};
using IMailAddressPtr = std::shared_ptr<IMailAddress>;

// One attachment of a message (a part that is not the message's text or HTML body).
class IAttachment {
  public:
    virtual ~IAttachment() = default;
    virtual std::string Name() const = 0;       // file name (or the name parameter), may be empty
    virtual std::string ContentID() const = 0;  // Content-ID without angle brackets, may be empty
    virtual std::string ContentType() const = 0;
    virtual IHeaderCollectionPtr Headers() const = 0;
    virtual std::string Content() const = 0;  // decoded bytes
};
using IAttachmentPtr = std::shared_ptr<IAttachment>;

// Kinds of reports (IMailReport::ReportType).
enum : int {
    FailureReport = 0,    // delivery failed
    DeliveryReceipt = 1,  // delivered (or relayed, expanded)
    ReadReceipt = 2,      // read notice: displayed (or dispatched, processed)
    ReceiptDeleted = 3,   // read notice: deleted unread
    DelayedReport = 4,    // delivery delayed
};

// A delivery-status notification (multipart/report; report-type=delivery-status) or a read
// notice (report-type=disposition-notification).
class IMailReport {
  public:
    int ReportType = FailureReport;
    // DSN: the recipient's Status ("5.1.1"), else its Diagnostic-Code; read notice: the
    // disposition ("displayed", "deleted").
    std::string ErrCode;
    std::string ErrDescription;  // DSN: the Diagnostic-Code, when there is one
    std::string OriginalRecipient;
    // Headers of the message the report refers to (returned message or its headers); for a
    // read notice without them, the notice's Original-Message-ID as "Message-ID".
    IHeaderCollection OriginalHeaders;
};
using IMailReportPtr = std::shared_ptr<IMailReport>;

// A message: loaded from raw bytes (kept unchanged), parsed with GMime.
class TMail {
  public:
    TMail();
    virtual ~TMail();
    TMail(const TMail&) = delete;
    TMail& operator=(const TMail&) = delete;

    // Replaces everything by the message of these bytes. Never fails on the content: bytes
    // that hold no readable message give a mail with just these bytes (and the header lines
    // that could be read).
    void Load(std::string_view raw);
    const std::string& Content() const { return raw_; }

    bool IsReport() const { return static_cast<bool>(report_); }
    // Raises EMailInException when the message is no report.
    IMailReportPtr GetReport() const;
    bool IsEncrypted() const { return encrypted_; }

    const std::vector<IAttachmentPtr>& AttachmentList() const { return attachments_; }
    const std::vector<IAttachmentPtr>& Attachments() const { return attachments_; }
    // 1 highest .. 5 lowest, 3 normal (X-Priority, else Importance / X-MSMail-Priority).
    int Priority() const { return priority_; }
    // Local date-time of the Date header (days since 1899-12-30), 0 when missing.
    double SentDate() const { return sentDate_; }
    const std::string& Subject() const { return subject_; }
    IMailAddressPtr From() const { return from_; }
    IMailAddressPtr ReplyTo() const { return replyTo_; }
    IHeaderCollectionPtr Headers() const { return headers_; }
    const std::string& HtmlBody() const { return htmlBody_; }
    const std::string& TextBody() const { return textBody_; }

  private:
    void clear();

    std::string raw_;
    IMailReportPtr report_;
    bool encrypted_ = false;
    std::vector<IAttachmentPtr> attachments_;
    int priority_ = 3;
    double sentDate_ = 0;
    std::string subject_;
    IMailAddressPtr from_;
    IMailAddressPtr replyTo_;
    IHeaderCollectionPtr headers_;
    std::string htmlBody_;
    std::string textBody_;
};
using IMail = std::shared_ptr<TMail>;

// Date-time helpers of the component (days since 1899-12-30, as the callers keep dates).
double UnixToDateTime(double unixSeconds);
double DateTimeToUnix(double dateTime);

}  // namespace vexa::MailIn
