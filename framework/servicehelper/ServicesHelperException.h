#pragma once
#include "framework/core/ServicesException.h"

namespace vexa {

// The exception of the service helper.
class EVEXA_ServicesHelperException : public TServicesExceptionClass<EVEXA_ServicesHelperException> {
public:
    using TServicesExceptionClass::TServicesExceptionClass;
};

}  // namespace vexa
