#pragma once
#include "framework/core/Exception.h"

namespace vexa {

// Errors of the command protocol itself (a frame that breaks the protocol's rules).
class ECom_Exception : public Exception {
public:
    using Exception::Exception;
    [[noreturn]] static void RaiseComException(const std::string& aMsg) { throw ECom_Exception(aMsg); }
};

// The socket layer's error: a refused or timed-out connect, a closed connection, a read
// that waited longer than its time-out. Its text is what the client reports.
class ENetworkError : public Exception {
public:
    using Exception::Exception;
};

// The peer closed the connection in an orderly way.
class EConnClosedGracefully : public ENetworkError {
public:
    EConnClosedGracefully() : ENetworkError("Connection Closed Gracefully.") {}
};

// A read or write that waited longer than its time-out.
class EReadTimeout : public ENetworkError {
public:
    EReadTimeout() : ENetworkError("Read timed out.") {}
};

}  // namespace vexa
