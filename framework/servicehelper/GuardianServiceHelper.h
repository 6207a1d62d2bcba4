#pragma once
#include <string>

#include "platform/service/Service.h"

namespace vexa {

// The guardian program's build of the service helper: its own event source and its
// description, nothing else.
class TGuardian_ServiceHelper {
public:
    TGuardian_ServiceHelper() = delete;

    // Creates the service's event source key when missing and writes "CategoryCount" 1
    // and "TypesSupported" 7; when the key cannot be opened nothing happens.
    static void SetEventSource(const platform::Service& aService);
    // As TVEXA_Services_ServiceHelper::SetDescription.
    static void SetDescription(const platform::Service& aService, const std::string& aDescription);
};

}  // namespace vexa
