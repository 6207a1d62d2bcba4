#pragma once
#include <gmime/gmime.h>

#include "mailservice/mailin/Mail.h"

namespace vexa::MailIn {

// Reads the delivery-status notification or read notice that a message's MIME tree holds,
// wherever its status part sits (directly under a multipart/report, or wrapped in further
// multiparts as some systems send it). Null when the message is no report.
IMailReportPtr ParseReport(GMimeObject* top);

// Reads the text of a message/delivery-status part into the report: the per-recipient
// block that decides (a failure before a delay before the rest) gives type, status code,
// diagnostic and recipient; the per-message fields are returned.
IHeaderCollection ReadDeliveryStatus(std::string_view content, IMailReport& report);

}  // namespace vexa::MailIn
