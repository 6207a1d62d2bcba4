#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "framework/core/Guid.h"
#include "framework/core/StringList.h"
#include "framework/net/FrameIO.h"

namespace vexa {

class TVEXA_Service_Thread;

// Verbose notification of a session (sender, text): stored and handed out, never called
// by the base.
using TServerSessionVerbose = std::function<void(void* aSender, const std::string& aText)>;

// One exchange on a client connection: the signature handshake and the command reading.
// A session lives for one exchange; the server makes a new one for the next exchange on
// the same connection.
class TCustomServerSessionImpl {
public:
    TCustomServerSessionImpl(TVEXA_Service_Thread* aServiceThread, TFrameIO& aIOHandler);
    virtual ~TCustomServerSessionImpl() = default;
    TCustomServerSessionImpl(const TCustomServerSessionImpl&) = delete;
    TCustomServerSessionImpl& operator=(const TCustomServerSessionImpl&) = delete;

    static constexpr const char* InvalidSignatureText = "Invalid signature";

    // Reads the signature and the end-to-end text; false (and the line "Invalid
    // signature" added to aMessages when given) when the GUID is not the protocol's.
    virtual bool CheckSignature(TStringList* aMessages);
    // The command number; the end-to-end text that follows it replaces the session's.
    virtual std::int64_t ReadCommand();
    // The handshake: reply 1 with the echo when the signature is the protocol's, else
    // reply 2 with the end-to-end text and "Invalid signature" CR LF, after which the
    // exchange ends with ECom_Exception, so the server closes the connection and serves
    // nothing more on it. An accepted signature ends the server's handshake deadline.
    virtual void HandleContext();

    TVEXA_Service_Thread* GetServiceThread() const { return FServiceThread; }
    TFrameIO& GetIOHandler() { return FIOHandler; }
    const TServerSessionVerbose& GetServerSessionVerbose() const { return FServerSessionVerbose; }
    void SetServerSessionVerbose(TServerSessionVerbose aValue) { FServerSessionVerbose = std::move(aValue); }
    const std::string& GetEndToEndData() const { return FEndToEndData; }
    void SetEndToEndData(const std::string& aValue) { FEndToEndData = aValue; }
    const TGUID& SessionGUID() const { return FSessionGUID; }

    [[noreturn]] static void RaiseComException(const std::string& aMsg);

protected:
    TVEXA_Service_Thread* FServiceThread;
    TServerSessionVerbose FServerSessionVerbose;
    TGUID FSessionGUID;
    TFrameIO& FIOHandler;
    std::string FEndToEndData;
};

}  // namespace vexa
