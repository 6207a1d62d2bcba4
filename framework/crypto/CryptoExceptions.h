#pragma once
#include <string>

#include "framework/core/Exception.h"

namespace vexa {

// A cipher cannot be set up (key size not accepted, hash failed) or run.
class ECipherException : public Exception {
public:
    using Exception::Exception;
};

// A stream or file of the stream encoders cannot be opened, created, read or written.
// Texts as the run-time's file errors: `Cannot open file "<name>". <reason>`,
// `Cannot create file "<name>". <reason>`.
class EStreamEncoderError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace vexa
