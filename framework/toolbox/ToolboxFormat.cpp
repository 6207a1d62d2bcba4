#include "framework/core/Format.h"
#include "framework/toolbox/Toolbox.h"

namespace vexa {

// Kept apart from Toolbox.cpp: only callers of the formatted form need the formatter.
void EToolboxException::RaiseIt(std::string_view aMessage, std::initializer_list<FormatArg> Args) {
    throw EToolboxException(Format(aMessage, Args));
}

}  // namespace vexa
