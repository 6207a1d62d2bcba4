#pragma once
#include <string>

#include "framework/core/Exception.h"

namespace vexa {

// Base of the database component library's errors: the SQL code and the client
// library's error code of the failure (0 when there is none).
class EIBError : public Exception {
public:
    EIBError(const std::string& message, long sqlCode = 0, long ibErrorCode = 0)
        : Exception(message), sqlCode_(sqlCode), ibErrorCode_(ibErrorCode) {}
    long SQLCode() const { return sqlCode_; }
    long IBErrorCode() const { return ibErrorCode_; }

private:
    long sqlCode_;
    long ibErrorCode_;
};

// An error of the component library itself (not of the server): its error number
// is the SQL code slot, as the platform's client errors carried it.
class EIBClientError : public EIBError {
public:
    EIBClientError(long errorNumber, const std::string& message) : EIBError(message, errorNumber, 0) {}
};

// An error reported by the client library or the server through a status vector;
// the message is the client's own text.
class EIBInterBaseError : public EIBError {
public:
    using EIBError::EIBError;
};

// The operating system's error of a failed load step ("Systemfehler.  Code: %d.\r\n%s%s").
class EIBOSError : public Exception {
public:
    EIBOSError(int code, const std::string& systemMessage);
    int ErrorCode() const { return code_; }

private:
    int code_;
};

}  // namespace vexa
