#include "mailservice/mailin/Mail.h"

#include <ctime>

#include "mailservice/mailin/GMimeSupport.h"
#include "mailservice/mailin/MailInException.h"
#include "mailservice/mailin/ReportParser.h"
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

IMailAddressPtr firstMailbox(InternetAddressList* list) {
    while (list && internet_address_list_length(list) > 0) {
        InternetAddress* a = internet_address_list_get_address(list, 0);
        if (INTERNET_ADDRESS_IS_MAILBOX(a))
            return std::make_shared<TMailAddress>(
                Str(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a))),
                Str(internet_address_get_name(a)));
        if (INTERNET_ADDRESS_IS_GROUP(a)) {
            list = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
            continue;
        }
        break;
    }
    return std::make_shared<TMailAddress>("", "");
}

// The text of a (possibly non-UTF-8) text part as UTF-8.
std::string textOf(GMimePart* part) {
    if (GMIME_IS_TEXT_PART(part)) {
        char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
        std::string result = Str(text);
        g_free(text);
        return result;
    }
    return PartContent(part);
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
        att->headers = HeadersOf(object);
        att->contentType = MimeType(object);
        att->contentId = Str(g_mime_object_get_content_id(object));
        if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            att->content = inner ? ObjectBytes(GMIME_OBJECT(inner)) : std::string();
            if (inner) att->name = Str(g_mime_message_get_subject(inner));
            attachments.push_back(att);
            return;
        }
        if (!GMIME_IS_PART(object)) return;
        GMimePart* part = GMIME_PART(object);
        att->name = Str(g_mime_part_get_filename(part));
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
        att->content = PartContent(part);
        attachments.push_back(att);
    }
};

bool encryptedTop(GMimeObject* top) {
    if (GMIME_IS_MULTIPART_ENCRYPTED(top)) return true;
    if (IsType(top, "application", "pkcs7-mime") || IsType(top, "application", "x-pkcs7-mime")) {
        GMimeContentType* ct = g_mime_object_get_content_type(top);
        const std::string smime = AsciiLower(Str(g_mime_content_type_get_parameter(ct, "smime-type")));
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
    // GMime reads a normalised copy of the bytes; raw_ stays exactly as given.
    const std::string parsed = NormaliseForParsing(raw_);
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(parsed.data(), parsed.size()));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GRef<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message) {
        // GMime finds no header block (empty data, or a first line that is no header). The
        // bytes are still the message the server holds: keep them, with whatever header
        // lines can be read, so that one broken message never stops the others.
        headers_ = std::make_shared<IHeaderCollection>(ParseHeaderBlock(parsed));
        const std::string subject = headers_->GetValueOfKey("Subject");
        char* decoded = g_mime_utils_header_decode_text(nullptr, subject.c_str());
        subject_ = Str(decoded);
        g_free(decoded);
        std::string_view body(parsed);
        if (auto at = body.find("\r\n\r\n"); at != std::string_view::npos) body.remove_prefix(at + 4);
        char* text = g_utf8_make_valid(body.data(), static_cast<gssize>(body.size()));
        textBody_ = Str(text);
        g_free(text);
        return;
    }

    headers_ = HeadersOf(GMIME_OBJECT(message.get()));
    subject_ = Str(g_mime_message_get_subject(message.get()));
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
    report_ = ParseReport(top);
    Walker walker{attachments_, textBody_, htmlBody_};
    walker.walk(top);
}

IMailReportPtr TMail::GetReport() const {
    if (!report_) throw EMailInException("The mail is not a report");
    return report_;
}

}  // namespace vexa::MailIn
