#include "framework/db/DatabaseHelper.h"

#include <chrono>
#include <thread>

#include "framework/db/TransactionHelper.h"

namespace vexa {

std::unique_ptr<TCustomVexaTransaction> TDatabaseHelper::NewTransaction(TIBDatabase& D, bool aStart) {
    auto t = std::make_unique<TCustomVexaTransaction>(&D);
    t->SetAutoStart(false);
    if (aStart) t->StartTransaction();  // on failure the unique_ptr frees it
    return t;
}

bool TDatabaseHelper::Connect(TIBDatabase& D, int aRetries, std::int64_t aPauseMs, bool aNoRaise) {
    if (D.Connected()) return true;
    int r = aRetries;
    do {
        try {
            D.SetConnected(true);
            if (!D.Connected()) throw Exception("Keine Verbindung.");
            r = 0;
        } catch (const Exception&) {
            if (D.Connected()) break;
            if (r > 0) {
                --r;
                if (r > 0 && aPauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(aPauseMs));
            } else if (!aNoRaise) {
                throw;
            }
        }
    } while (r >= 1 && !D.Connected());
    return D.Connected();
}

}  // namespace vexa
