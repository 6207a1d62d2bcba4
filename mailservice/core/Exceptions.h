#pragma once
#include "framework/core/ServicesException.h"

namespace vexa {

// Base of the mail service's errors.
class EVexaMailService : public TServicesExceptionClass<EVexaMailService> {
  public:
    using TServicesExceptionClass::TServicesExceptionClass;
};

// An operation the service does not provide.
class EVexaMailServiceFunctionNotImplemented
    : public TServicesExceptionClass<EVexaMailServiceFunctionNotImplemented, EVexaMailService> {
  public:
    using TServicesExceptionClass::TServicesExceptionClass;

    static constexpr const char* NotImplementedText = "This function is not implemented yet!";
    // Raises this class with NotImplementedText.
    [[noreturn]] static void RaiseIt();
};

// Errors found on the client side of the command protocol.
class EVexaMailServiceClientException
    : public TServicesExceptionClass<EVexaMailServiceClientException, EVexaMailService> {
  public:
    using TServicesExceptionClass::TServicesExceptionClass;
};

// Errors of the service side: invalid connection XML, failed registrations, failed
// commands reported to the client.
class EVexaMailServiceServiceException
    : public TServicesExceptionClass<EVexaMailServiceServiceException, EVexaMailService> {
  public:
    using TServicesExceptionClass::TServicesExceptionClass;
};

}  // namespace vexa
