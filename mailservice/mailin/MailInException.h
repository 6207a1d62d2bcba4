#pragma once
#include <string>

#include "framework/core/Exception.h"

namespace vexa::MailIn {

// Every failure of the MailIn component (connection, login, protocol, parsing): the
// component's own error, carrying a readable description.
class EMailInException : public Exception {
  public:
    using Exception::Exception;
};

}  // namespace vexa::MailIn
