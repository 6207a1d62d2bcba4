/*
 * Reads a raw delivery report into a few facts and records the report against the sent mail it
 * names. ReadDeliveryReport only parses; LinkDeliveryReport takes those facts with the same raw
 * bytes, finds the mail by the hash of its Message-ID, and stores the bytes under the key the
 * first statement returns. The transaction overload prepares statements for a single call and
 * hands over to the other one.
 */
#include "mailservice/workers/DeliveryReportLink.h"

#include <cstdint>

#include "framework/crypto/HashClass.h"
#include "framework/db/IBSQL.h"
#include "framework/db/TransactionHelper.h"
#include "mailservice/mailin/Mail.h"
#include "mailservice/workers/MessageIdHash.h"
#include "mailservice/workers/PreparedStatements.h"
#include "mailservice/workers/WorkerStatements.h"

namespace vexa {

namespace {

constexpr std::size_t kStatusCodeColumn = 1000;  // characters of REJECT_STATUS_CODE

std::string lowerAscii(std::string aText) {
    for (char& c : aText)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return aText;
}

// The first aCount characters of a UTF-8 text, never cut inside a character.
std::string cutCharacters(const std::string& aText, std::size_t aCount) {
    // Counts the bytes that start a character; continuation bytes (10xxxxxx) are passed over. With
    // aCount 2, "aéb" (61 C3 A9 62) is cut at index 3, so both bytes of "é" stay.
    std::size_t chars = 0;
    for (std::size_t i = 0; i < aText.size(); ++i) {
        if ((static_cast<unsigned char>(aText[i]) & 0xC0) != 0x80) {
            if (chars == aCount) return aText.substr(0, i);
            ++chars;
        }
    }
    return aText;
}

// Gives 64 lowercase digits, high half of each byte first: 0xAF becomes "af".
std::string sha256Hex(const std::string& aBytes) {
    std::uint8_t digest[32];
    Sha256HashClass().Digest(aBytes, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t b : digest) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 0x0F]);
    }
    return hex;
}

}  // namespace

TDeliveryReportFacts ReadDeliveryReport(const std::string& aRawReport) {
    TDeliveryReportFacts facts;
    MailIn::TMail mail;
    mail.Load(aRawReport);
    // The facts stay at their defaults, and their empty MessageId makes LinkDeliveryReport return
    // -1.
    if (!mail.IsReport()) return facts;
    const auto report = mail.GetReport();
    for (int i = 0; i < report->OriginalHeaders.Count(); ++i)
        if (lowerAscii(report->OriginalHeaders.Name(i)) == "message-id") {
            facts.MessageId = report->OriginalHeaders.Value(i);
            break;
        }
    facts.StatusCode = report->ErrCode;
    // Either sign is enough: a "5.1.1" code counts as a failure whatever the report type, a
    // "4.2.2" only with the failure type.
    facts.Failure = report->ReportType == MailIn::FailureReport ||
                    (!report->ErrCode.empty() && report->ErrCode[0] == '5');
    return facts;
}

std::int64_t LinkDeliveryReport(TCustomVexaTransaction& aTransaction, const TDeliveryReportFacts& aFacts,
                                const std::string& aRawReport) {
    TPreparedStatements statements(aTransaction);
    return LinkDeliveryReport(statements, aFacts, aRawReport);
}

std::int64_t LinkDeliveryReport(TPreparedStatements& aStatements, const TDeliveryReportFacts& aFacts,
                                const std::string& aRawReport) {
    // A blank Message-ID is turned away before it is hashed, so no statement runs for it.
    if (aFacts.MessageId.find_first_not_of(" \t\r\n") == std::string::npos) return -1;
    std::int64_t linked = -1;
    {
        TIBSQL& q = aStatements.Run(workersql::kLinkReport,
                                    {MessageIdHash(aFacts.MessageId), aFacts.Failure ? 1 : 0,
                                     cutCharacters(aFacts.StatusCode, kStatusCodeColumn), sha256Hex(aRawReport)});
        if (!q.Eof() && !q.FieldByName("INCKEY").IsNull()) linked = q.FieldByName("INCKEY").AsInt64();
        q.Close();
    }
    // No row or a null key leaves -1, and the report is not stored.
    if (linked < 0) return -1;
    aStatements.Run(workersql::kStoreReport, [&](TIBSQL& q) {
        q.ParamByName("SHIPPING_ITEMS_KEY").SetAsInt64(linked);
        q.ParamByName("MSG").SetAsBytes(aRawReport);
    }).Close();
    return linked;
}

}  // namespace vexa
