#pragma once
#include "framework/core/Exception.h"

namespace vexa {

// An OAuth 2.0 token could not be obtained (missing client data, HTTP error, a reply
// without a token). The text never holds the client secret.
class EOAuth2Exception : public Exception {
  public:
    using Exception::Exception;
};

}  // namespace vexa
