#pragma once
#include <cstdint>
#include <memory>

#include "framework/db/IBDatabase.h"

namespace vexa {

class TCustomVexaTransaction;

// Operations added to the database component.
class TDatabaseHelper {
public:
    // A new transaction on D (default database D, automatic start off), started when
    // aStart; when starting fails it is freed and the error passes on.
    static std::unique_ptr<TCustomVexaTransaction> NewTransaction(TIBDatabase& D, bool aStart);

    // Connects D unless it is connected: at most aRetries attempts (one when aRetries
    // <= 0), aPauseMs between two attempts. All of several attempts failing gives false
    // without an error; a single attempt's failure is raised unless aNoRaise.
    static bool Connect(TIBDatabase& D, int aRetries, std::int64_t aPauseMs, bool aNoRaise);
};

}  // namespace vexa
