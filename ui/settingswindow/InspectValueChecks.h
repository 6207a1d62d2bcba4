#pragma once
#include <cstdint>
#include <string>

#include "framework/core/ServicesException.h"

namespace vexa {

// Raised by the inspected objects for a value they refuse; the inspector shows it.
class EConnectionSettingsException : public TServicesExceptionClass<EConnectionSettingsException> {
public:
    using TServicesExceptionClass::TServicesExceptionClass;
};

// Values that would stop the service are refused with a message naming the value.
void RequireAtLeast(std::int64_t aValue, std::int64_t aMin, const char* aName);
void RequireRange(std::int64_t aValue, std::int64_t aMin, std::int64_t aMax, const char* aName);

}  // namespace vexa
