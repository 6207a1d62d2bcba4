#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

#include "framework/core/Exception.h"
#include "framework/core/Format.h"

namespace vexa {

// The exception of the services' tool class; RaiseIt always raises this class.
class EVEXAServiceException : public Exception {
public:
    using Exception::Exception;

    [[noreturn]] static void RaiseIt(const std::string& aMessage);
    // Formats aMessage with Args first (placeholders as Format takes them, Format.h).
    [[noreturn]] static void RaiseIt(std::string_view aMessage, std::initializer_list<FormatArg> Args);
};

}  // namespace vexa
