#include "framework/core/ServicesException.h"

namespace vexa {

void EVexaServicesException::RaiseException(const std::string& aMsg) { throw EVexaServicesException(aMsg); }

void EVexaServicesException::RaiseException(std::string_view aMsg, std::initializer_list<FormatArg> Args) {
    throw EVexaServicesException(Format(aMsg, Args));
}

}  // namespace vexa
