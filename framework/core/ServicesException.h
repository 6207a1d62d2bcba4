#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "framework/core/Exception.h"
#include "framework/core/Format.h"

namespace vexa {

// Base of the services' exception classes. RaiseException raises an instance of the
// class it is called on: a descendant gets its own RaiseException by deriving through
// TServicesExceptionClass (below), e.g.
//   class EVexaMailService : public TServicesExceptionClass<EVexaMailService> {
//   public:
//       using TServicesExceptionClass::TServicesExceptionClass;
//   };
//   EVexaMailService::RaiseException("Error %d", {5});   // throws EVexaMailService
class EVexaServicesException : public Exception {
public:
    explicit EVexaServicesException(const std::string& aMessage) : Exception(aMessage) {}
    // The message formatted with Args (placeholders as Format takes them, Format.h).
    EVexaServicesException(std::string_view aMessage, std::initializer_list<FormatArg> Args)
        : Exception(Format(aMessage, Args)) {}

    [[noreturn]] static void RaiseException(const std::string& aMsg);
    [[noreturn]] static void RaiseException(std::string_view aMsg, std::initializer_list<FormatArg> Args);
};

// Derivation helper: Derived gets the constructors of Base and a RaiseException that
// raises Derived.
template <class Derived, class Base = EVexaServicesException>
class TServicesExceptionClass : public Base {
public:
    using Base::Base;

    [[noreturn]] static void RaiseException(const std::string& aMsg) { throw Derived(aMsg); }
    [[noreturn]] static void RaiseException(std::string_view aMsg, std::initializer_list<FormatArg> Args) {
        throw Derived(Format(aMsg, Args));
    }
};

}  // namespace vexa
