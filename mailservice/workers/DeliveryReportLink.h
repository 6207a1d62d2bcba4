#pragma once
#include <cstdint>
#include <string>

namespace vexa {

class TCustomVexaTransaction;
class TPreparedStatements;

// What a delivery report says about the mail it names.
struct TDeliveryReportFacts {
    std::string MessageId;   // of the returned mail; empty when the report names none
    std::string StatusCode;  // the report's error code text
    bool Failure = false;    // action failed / status 5.x.x
};

// The facts of a report's raw bytes: the first returned header named "message-id" in any
// letter case, the error code, and whether it reports a failure.
TDeliveryReportFacts ReadDeliveryReport(const std::string& aRawReport);

// Links the report to the newest sent mail with the Message-ID's hash (for a failure
// report: one not yet marked failed) unless this report is linked to it already; a
// failure report also adds bit 8 and the status code (cut to its column). Stores the
// report for the mail and returns its key, or -1 when nothing was linked (an empty
// Message-ID matches nothing).
std::int64_t LinkDeliveryReport(TCustomVexaTransaction& aTransaction, const TDeliveryReportFacts& aFacts,
                                const std::string& aRawReport);
// The same through a pass's prepared statements (and their wait for locked rows).
std::int64_t LinkDeliveryReport(TPreparedStatements& aStatements, const TDeliveryReportFacts& aFacts,
                                const std::string& aRawReport);

}  // namespace vexa
