#pragma once
#include <cstdint>
#include <string>

#include "framework/core/Guid.h"
#include "platform/registry/Registry.h"

namespace vexa {

// Writes a connection's "LastItemSent" as one registry value (one atomic write, no
// settings save). A connection whose key is gone is not created again. One object serves
// an account's pass, so that the hive is opened once for all its items.
class TConnectionLastItemSent {
public:
    explicit TConnectionLastItemSent(const TGUID& aConnection);
    void Write(std::int64_t aShippingItemKey);

private:
    platform::Registry registry_;
    std::string key_;
};

void WriteConnectionLastItemSent(const TGUID& aConnection, std::int64_t aShippingItemKey);

}  // namespace vexa
