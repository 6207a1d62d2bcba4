#include "mailservice/core/Exceptions.h"

namespace vexa {

void EVexaMailServiceFunctionNotImplemented::RaiseIt() {
    RaiseException(std::string(NotImplementedText));
}

}  // namespace vexa
