#include "mailservice/mailin/ReportParser.h"

#include <array>
#include <vector>

#include "mailservice/mailin/GMimeSupport.h"
#include "mailservice/mailin/TextUtil.h"

namespace vexa::MailIn {

namespace {

// Fields of RFC 3464's per-recipient block (and the extensions real systems add to it).
bool isRecipientField(std::string_view name) {
    static constexpr std::array<std::string_view, 12> names = {
        "Original-Recipient", "Final-Recipient",   "Action",           "Status",
        "Remote-MTA",         "Diagnostic-Code",   "Last-Attempt-Date", "Final-Log-ID",
        "Will-Retry-Until",   "X-Actual-Recipient", "X-Supplementary-Info", "X-Display-Name"};
    for (auto n : names)
        if (EqualsNoCase(n, name)) return true;
    return false;
}

// Fields of the per-message block.
bool isMessageField(std::string_view name) {
    static constexpr std::array<std::string_view, 6> names = {
        "Original-Envelope-Id", "Reporting-MTA", "DSN-Gateway",
        "Received-From-MTA",    "Arrival-Date",  "Original-Message-ID"};
    for (auto n : names)
        if (EqualsNoCase(n, name)) return true;
    return false;
}

std::string firstWord(std::string_view text) {
    text = Trim(text);
    const auto end = text.find_first_of(" \t(;");
    return AsciiLower(text.substr(0, end));
}

// 3 failure, 2 delay, 1 delivered, 0 unknown. The Action's first word decides where it is
// one of RFC 3464's values; otherwise the class of the status code does.
int rankOf(const IHeaderCollection& block) {
    const std::string action = firstWord(block.GetValueOfKey("Action"));
    if (action == "failed" || action == "expired") return 3;
    if (action == "delayed") return 2;
    if (action == "delivered" || action == "relayed" || action == "expanded") return 1;
    const std::string value = block.GetValueOfKey("Status");
    const std::string_view status = Trim(value);
    if (!status.empty()) {
        if (status.front() == '5') return 3;
        if (status.front() == '4') return 2;
        if (status.front() == '2') return 1;
    }
    return 0;
}

int reportTypeOf(int rank) {
    switch (rank) {
        case 2:
            return DelayedReport;
        case 1:
            return DeliveryReceipt;
        default:
            return FailureReport;
    }
}

// The status code proper ("5.1.1" of "5.1.1 (bad mailbox)").
std::string statusCode(std::string_view status) {
    status = Trim(status);
    const auto end = status.find_first_of(" \t(;");
    return std::string(status.substr(0, end));
}

// The fields of a delivery-status text split into the per-message fields and the
// per-recipient blocks. Blank lines end a block, but the fields decide too: some systems
// run the blocks together, others send only recipient blocks; a recipient field that the
// open block already holds begins the next recipient.
struct StatusBlocks {
    IHeaderCollection perMessage;
    std::vector<IHeaderCollection> recipients;
};

StatusBlocks splitStatus(std::string_view content) {
    StatusBlocks out;
    bool open = false;
    while (!Trim(content).empty()) {
        std::size_t consumed = 0;
        const IHeaderCollection block = ParseHeaderBlock(content, &consumed);
        if (consumed == 0) break;
        content.remove_prefix(consumed);
        open = false;
        for (int i = 0; i < block.Count(); ++i) {
            const std::string& name = block.Name(i);
            const std::string& value = block.Value(i);
            if (isRecipientField(name)) {
                if (!open || out.recipients.back().Contains(name)) {
                    out.recipients.emplace_back();
                    open = true;
                }
                out.recipients.back().Add(name, value);
            } else if (open && !isMessageField(name)) {
                out.recipients.back().Add(name, value);
            } else {
                out.perMessage.Add(name, value);
            }
        }
    }
    return out;
}

std::string contentOf(GMimeObject* object) {
    if (GMIME_IS_PART(object)) return PartContent(GMIME_PART(object));
    if (GMIME_IS_MESSAGE_PART(object))
        if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)))
            return ObjectBytes(GMIME_OBJECT(inner));
    return {};
}

bool isDeliveryStatus(const std::string& type) {
    return type == "message/delivery-status" || type == "message/global-delivery-status";
}
bool isDisposition(const std::string& type) {
    return type == "message/disposition-notification" || type == "message/global-disposition-notification";
}

// The MIME tree flattened in depth-first order (multiparts are entered, attached messages
// are not: a report forwarded inside an ordinary mail is no report of that mail). Iterative,
// so that a deeply nested message cannot exhaust the stack.
struct Node {
    GMimeObject* object;
    int parent;
};

std::vector<Node> flatten(GMimeObject* top) {
    std::vector<Node> nodes;
    std::vector<Node> stack{{top, -1}};
    while (!stack.empty()) {
        const Node node = stack.back();
        stack.pop_back();
        const int index = static_cast<int>(nodes.size());
        nodes.push_back(node);
        if (!GMIME_IS_MULTIPART(node.object)) continue;
        GMimeMultipart* mp = GMIME_MULTIPART(node.object);
        for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
            stack.push_back({g_mime_multipart_get_part(mp, i), index});
    }
    return nodes;
}

bool inside(const std::vector<Node>& nodes, int node, int ancestor) {
    for (int n = node; n >= 0; n = nodes[static_cast<std::size_t>(n)].parent)
        if (n == ancestor) return true;
    return false;
}

void readDisposition(std::string_view content, IMailReport& report, IHeaderCollection& perMessage) {
    perMessage = ParseHeaderBlock(content);
    std::string disposition = AsciiLower(Trim(perMessage.GetValueOfKey("Disposition")));
    if (auto semi = disposition.find(';'); semi != std::string::npos) disposition = disposition.substr(semi + 1);
    std::string kind(Trim(disposition));
    if (auto slash = kind.find('/'); slash != std::string::npos) kind = kind.substr(0, slash);
    kind = std::string(Trim(kind));
    report.ReportType = kind == "deleted" ? ReceiptDeleted : ReadReceipt;
    report.ErrCode = kind;
    report.OriginalRecipient = perMessage.GetValueOfKey("Original-Recipient");
    if (report.OriginalRecipient.empty()) report.OriginalRecipient = perMessage.GetValueOfKey("Final-Recipient");
}

}  // namespace

IHeaderCollection ReadDeliveryStatus(std::string_view content, IMailReport& report) {
    StatusBlocks blocks = splitStatus(content);
    int best = -1;
    for (const auto& rcpt : blocks.recipients) {
        const int rank = rankOf(rcpt);
        if (rank <= best) continue;
        best = rank;
        report.ReportType = reportTypeOf(rank);
        report.ErrDescription = rcpt.GetValueOfKey("Diagnostic-Code");
        report.ErrCode = statusCode(rcpt.GetValueOfKey("Status"));
        if (report.ErrCode.empty()) report.ErrCode = report.ErrDescription;
        report.OriginalRecipient = rcpt.GetValueOfKey("Original-Recipient");
        if (report.OriginalRecipient.empty()) report.OriginalRecipient = rcpt.GetValueOfKey("Final-Recipient");
    }
    if (best < 0) report.ReportType = FailureReport;
    return std::move(blocks.perMessage);
}

IMailReportPtr ParseReport(GMimeObject* top) {
    const std::vector<Node> nodes = flatten(top);

    // The status part, wherever it sits; the report it belongs to is its nearest
    // multipart/report ancestor, else the multipart that holds it.
    int status = -1;
    for (std::size_t i = 0; i < nodes.size() && status < 0; ++i) {
        const std::string type = MimeType(nodes[i].object);
        if (isDeliveryStatus(type) || isDisposition(type)) status = static_cast<int>(i);
    }
    int container = 0;
    if (status >= 0) {
        container = nodes[static_cast<std::size_t>(status)].parent;
        for (int n = container; n >= 0; n = nodes[static_cast<std::size_t>(n)].parent)
            if (IsType(nodes[static_cast<std::size_t>(n)].object, "multipart", "report")) {
                container = n;
                break;
            }
        if (container < 0) container = 0;
    }

    std::string reportType;
    if (IsType(nodes[static_cast<std::size_t>(container)].object, "multipart", "report")) {
        GMimeContentType* ct = g_mime_object_get_content_type(nodes[static_cast<std::size_t>(container)].object);
        reportType = AsciiLower(Str(g_mime_content_type_get_parameter(ct, "report-type")));
    }
    if (status < 0 && (!IsType(top, "multipart", "report") ||
                       (reportType != "delivery-status" && reportType != "disposition-notification")))
        return nullptr;

    auto report = std::make_shared<IMailReport>();
    IHeaderCollection perMessage;
    if (status >= 0) {
        GMimeObject* part = nodes[static_cast<std::size_t>(status)].object;
        const std::string content = contentOf(part);
        if (isDeliveryStatus(MimeType(part)))
            perMessage = ReadDeliveryStatus(content, *report);
        else
            readDisposition(content, *report, perMessage);
    } else {
        report->ReportType = reportType == "delivery-status" ? FailureReport : ReadReceipt;
    }

    // The returned message or its headers, from the same report.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!inside(nodes, static_cast<int>(i), container)) continue;
        GMimeObject* object = nodes[i].object;
        const std::string type = MimeType(object);
        if ((type == "message/rfc822" || type == "message/global") && GMIME_IS_MESSAGE_PART(object)) {
            if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object))) {
                report->OriginalHeaders = *HeadersOf(GMIME_OBJECT(inner));
                break;
            }
        } else if (type == "text/rfc822-headers" || type == "message/global-headers") {
            report->OriginalHeaders = ParseHeaderBlock(contentOf(object));
            break;
        }
    }
    if (!report->OriginalHeaders.Contains("Message-ID")) {
        const std::string original = perMessage.GetValueOfKey("Original-Message-ID");
        if (!original.empty()) report->OriginalHeaders.Add("Message-ID", original);
    }
    return report;
}

}  // namespace vexa::MailIn
