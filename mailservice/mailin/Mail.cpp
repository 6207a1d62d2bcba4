#include "mailservice/mailin/Mail.h"

#include <ctime>

#include "mailservice/mailin/GMimeSupport.h"
#include "mailservice/mailin/MailInException.h"
#include "mailservice/mailin/TextUtil.h"

namespace vexa::MailIn {

namespace {

constexpr double kUnixEpochAsDateTime = 25569.0;  // 1970-01-01 in days since 1899-12-30

class TMailAddress : public IMailAddress {
  public:
    TMailAddress(std::string address, std::string name)
        : address_(std::move(address)), name_(std::move(name)) {}
    std::string Address() const override { return address_; }
    std::string Name() const override { return name_; }

  private:
    std::string address_;
    std::string name_;
};

class TAttachment : public IAttachment {
  public:
    std::string name, contentId, contentType, content;
    IHeaderCollectionPtr headers = std::make_shared<IHeaderCollection>();

    std::string Name() const override { return name; }
    std::string ContentID() const override { return contentId; }
    std::string ContentType() const override { return contentType; }
    IHeaderCollectionPtr Headers() const override { return headers; }
    std::string Content() const override { return content; }
};

std::string str(const char* text) {
    return text ? std::string(text) : std::string();
}

IHeaderCollectionPtr headersOf(GMimeObject* object) {
    auto result = std::make_shared<IHeaderCollection>();
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    if (!list) return result;
    const int count = g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        result->Add(str(g_mime_header_get_name(h)), std::string(Trim(str(g_mime_header_get_value(h)))));
    }
    return result;
}

IMailAddressPtr firstMailbox(InternetAddressList* list) {
    while (list && internet_address_list_length(list) > 0) {
        InternetAddress* a = internet_address_list_get_address(list, 0);
        if (INTERNET_ADDRESS_IS_MAILBOX(a))
            return std::make_shared<TMailAddress>(
                str(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))),
                str(internet_address_get_name(a)));
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            list = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
            continue;
        }
        break;
    }
    return std::make_shared<TMailAddress>("", "");
}

std::string partContent(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper) return {};
    GRef<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, mem.get());
    return StreamBytes(mem.get());
}

std::string objectBytes(GMimeObject* object) {
    GRef<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(object, nullptr, mem.get());
    return StreamBytes(mem.get());
}

bool isType(GMimeObject* object, const char* type, const char* subtype) {
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    return ct && g_mime_content_type_is_type(ct, type, subtype);
}

std::string mimeType(GMimeObject* object) {
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    if (!ct) return "text/plain";
    char* t = g_mime_content_type_get_mime_type(ct);
    std::string result = str(t);
    g_free(t);
    return AsciiLower(result);
}

// The text of a (possibly non-UTF-8) text part as UTF-8.
std::string textOf(GMimePart* part) {
    if (GMIME_IS_TEXT_PART(part)) {
        char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
        std::string result = str(text);
        g_free(text);
        return result;
    }
    return partContent(part);
}

int priorityFrom(const IHeaderCollection& headers) {
    std::string xp(Trim(headers.GetValueOfKey("X-Priority")));
    if (!xp.empty() && xp[0] >= '1' && xp[0] <= '5') return xp[0] - '0';
    for (const char* name : {"Importance", "X-MSMail-Priority", "Priority"}) {
        std::string v = AsciiLower(Trim(headers.GetValueOfKey(name)));
        if (v == "high" || v == "urgent") return 1;
        if (v == "low" || v == "non-urgent") return 5;
        if (v == "normal") return 3;
    }
    return 3;
}

struct Walker {
    std::vector<IAttachmentPtr>& attachments;
    std::string& text;
    std::string& html;
    bool haveText = false, haveHtml = false;

    void walk(GMimeObject* object) {
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* mp = GMIME_MULTIPART(object);
            const int count = g_mime_multipart_get_count(mp);
            for (int i = 0; i < count; ++i) walk(g_mime_multipart_get_part(mp, i));
            return;
        }
        auto att = std::make_shared<TAttachment>();
        att->headers = headersOf(object);
        att->contentType = mimeType(object);
        att->contentId = str(g_mime_object_get_content_id(object));
        if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            att->content = inner ? objectBytes(GMIME_OBJECT(inner)) : std::string();
            if (inner) att->name = str(g_mime_message_get_subject(inner));
            attachments.push_back(att);
            return;
        }
        if (!GMIME_IS_PART(object)) return;
        GMimePart* part = GMIME_PART(object);
        att->name = str(g_mime_part_get_filename(part));
        const bool marked = g_mime_part_is_attachment(part) || !att->name.empty();
        if (!marked && !haveText && att->contentType == "text/plain") {
            text = textOf(part);
            haveText = true;
            return;
        }
        if (!marked && !haveHtml && att->contentType == "text/html") {
            html = textOf(part);
            haveHtml = true;
            return;
        }
        att->content = partContent(part);
        attachments.push_back(att);
    }
};

// The per-recipient block that decides a DSN: failed before delayed before the rest.
int actionRank(const std::string& action) {
    if (action == "failed") return 3;
    if (action == "delayed") return 2;
    return 1;
}

IMailReportPtr parseReport(GMimeObject* top) {
    if (!isType(top, "multipart", "report") || !GMIME_IS_MULTIPART(top)) return nullptr;
    GMimeContentType* ct = g_mime_object_get_content_type(top);
    const std::string reportType = AsciiLower(str(g_mime_content_type_get_parameter(ct, "report-type")));
    GMimeMultipart* mp = GMIME_MULTIPART(top);
    const int count = g_mime_multipart_get_count(mp);

    auto report = std::make_shared<IMailReport>();
    bool recognised = false;
    IHeaderCollection perMessage;
    for (int i = 0; i < count; ++i) {
        GMimeObject* child = g_mime_multipart_get_part(mp, i);
        const std::string type = mimeType(child);
        std::string content;
        if (GMIME_IS_PART(child))
            content = partContent(GMIME_PART(child));
        else if (GMIME_IS_MESSAGE_PART(child) && type != "message/rfc822") {
            if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(child)))
                content = objectBytes(GMIME_OBJECT(inner));
        }

        if (type == "message/delivery-status" || type == "message/global-delivery-status") {
            recognised = true;
            std::size_t used = 0;
            perMessage = ParseHeaderBlock(content, &used);
            std::string_view rest(content);
            rest.remove_prefix(std::min(used, rest.size()));
            int best = 0;
            while (!Trim(rest).empty()) {
                std::size_t consumed = 0;
                IHeaderCollection rcpt = ParseHeaderBlock(rest, &consumed);
                if (consumed == 0) break;
                rest.remove_prefix(consumed);
                if (rcpt.Count() == 0) continue;
                const std::string action = AsciiLower(Trim(rcpt.GetValueOfKey("Action")));
                const int rank = actionRank(action);
                if (rank <= best) continue;
                best = rank;
                report->ReportType = action == "failed"    ? FailureReport
                                     : action == "delayed" ? DelayedReport
                                                           : DeliveryReceipt;
                report->ErrDescription = rcpt.GetValueOfKey("Diagnostic-Code");
                report->ErrCode = rcpt.GetValueOfKey("Status");
                if (report->ErrCode.empty()) report->ErrCode = report->ErrDescription;
                report->OriginalRecipient = rcpt.GetValueOfKey("Original-Recipient");
                if (report->OriginalRecipient.empty())
                    report->OriginalRecipient = rcpt.GetValueOfKey("Final-Recipient");
            }
            if (best == 0) report->ReportType = FailureReport;
        } else if (type == "message/disposition-notification" ||
                   type == "message/global-disposition-notification") {
            recognised = true;
            perMessage = ParseHeaderBlock(content);
            std::string disposition = AsciiLower(Trim(perMessage.GetValueOfKey("Disposition")));
            if (auto semi = disposition.find(';'); semi != std::string::npos)
                disposition = disposition.substr(semi + 1);
            std::string kind(Trim(disposition));
            if (auto slash = kind.find('/'); slash != std::string::npos) kind = kind.substr(0, slash);
            kind = std::string(Trim(kind));
            report->ReportType = kind == "deleted" ? ReceiptDeleted : ReadReceipt;
            report->ErrCode = kind;
            report->OriginalRecipient = perMessage.GetValueOfKey("Original-Recipient");
            if (report->OriginalRecipient.empty())
                report->OriginalRecipient = perMessage.GetValueOfKey("Final-Recipient");
        } else if (type == "message/rfc822" || type == "message/global") {
            if (GMIME_IS_MESSAGE_PART(child)) {
                GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(child));
                if (inner) report->OriginalHeaders = *headersOf(GMIME_OBJECT(inner));
            }
        } else if (type == "text/rfc822-headers" || type == "message/global-headers") {
            report->OriginalHeaders = ParseHeaderBlock(content);
        }
    }
    if (!recognised) {
        if (reportType != "delivery-status" && reportType != "disposition-notification") return nullptr;
        report->ReportType = reportType == "delivery-status" ? FailureReport : ReadReceipt;
    }
    if (!report->OriginalHeaders.Contains("Message-ID")) {
        std::string original = perMessage.GetValueOfKey("Original-Message-ID");
        if (!original.empty()) report->OriginalHeaders.Add("Message-ID", original);
    }
    return report;
}

bool encryptedTop(GMimeObject* top) {
    if (GMIME_IS_MULTIPART_ENCRYPTED(top)) return true;
    if (isType(top, "application", "pkcs7-mime") || isType(top, "application", "x-pkcs7-mime")) {
        GMimeContentType* ct = g_mime_object_get_content_type(top);
        const std::string smime = AsciiLower(str(g_mime_content_type_get_parameter(ct, "smime-type")));
        return smime != "signed-data" && smime != "certs-only";
    }
    return false;
}

}  // namespace

double UnixToDateTime(double unixSeconds) {
    return kUnixEpochAsDateTime + unixSeconds / 86400.0;
}
double DateTimeToUnix(double dateTime) {
    return (dateTime - kUnixEpochAsDateTime) * 86400.0;
}

TMail::TMail() {
    clear();
}
TMail::~TMail() = default;

void TMail::clear() {
    raw_.clear();
    report_.reset();
    encrypted_ = false;
    attachments_.clear();
    priority_ = 3;
    sentDate_ = 0;
    subject_.clear();
    from_ = std::make_shared<TMailAddress>("", "");
    replyTo_ = std::make_shared<TMailAddress>("", "");
    headers_ = std::make_shared<IHeaderCollection>();
    htmlBody_.clear();
    textBody_.clear();
}

void TMail::Load(std::string_view raw) {
    EnsureGMime();
    clear();
    raw_.assign(raw.data(), raw.size());
    // GMime reads from its own copy of the bytes; raw_ stays exactly as given.
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(raw_.data(), raw_.size()));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) {
        // GMime finds no header block (empty data, or a first line that is no header). The
        // bytes are still the message the server holds: keep them, with whatever header
        // lines can be read, so that one broken message never stops the others.
        headers_ = std::make_shared<IHeaderCollection>(ParseHeaderBlock(raw_));
        const std::string subject = headers_->GetValueOfKey("Subject");
        char* decoded = g_mime_utils_header_decode_text(nullptr, subject.c_str());
        subject_ = str(decoded);
        g_free(decoded);
        std::string_view body(raw_);
        for (std::string_view blank : {"\r\n\r\n", "\n\n"})
            if (auto at = body.find(blank); at != std::string_view::npos) {
                body.remove_prefix(at + blank.size());
                break;
            }
        char* text = g_utf8_make_valid(body.data(), static_cast<gssize>(body.size()));
        textBody_ = str(text);
        g_free(text);
        return;
    }

    headers_ = headersOf(GMIME_OBJECT(message.get()));
    subject_ = str(g_mime_message_get_subject(message.get()));
    from_ = firstMailbox(g_mime_message_get_from(message.get()));
    replyTo_ = firstMailbox(g_mime_message_get_reply_to(message.get()));
    if (GDateTime* date = g_mime_message_get_date(message.get())) {
        const std::time_t t = static_cast<std::time_t>(g_date_time_to_unix(date));
        std::tm local{};
        localtime_r(&t, &local);
        sentDate_ = UnixToDateTime(static_cast<double>(t) + static_cast<double>(local.tm_gmtoff));
    }
    priority_ = priorityFrom(*headers_);

    GMimeObject* top = g_mime_message_get_mime_part(message.get());
    if (!top) return;
    encrypted_ = encryptedTop(top);
    report_ = parseReport(top);
    Walker walker{attachments_, textBody_, htmlBody_};
    walker.walk(top);
}

IMailReportPtr TMail::GetReport() const {
    if (!report_) throw EMailInException("The mail is not a report");
    return report_;
}

}  // namespace vexa::MailIn
