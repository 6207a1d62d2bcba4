#include "framework/service/ServiceException.h"

namespace vexa {

void EVEXAServiceException::RaiseIt(const std::string& aMessage) { throw EVEXAServiceException(aMessage); }

void EVEXAServiceException::RaiseIt(std::string_view aMessage, std::initializer_list<FormatArg> Args) {
    throw EVEXAServiceException(Format(aMessage, Args));
}

}  // namespace vexa
