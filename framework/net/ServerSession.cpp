/*
 * Runs the opening handshake of one exchange: HandleContext has CheckSignature read the peer's
 * GUID and end-to-end text, then answers with an OK or an error through the frame handler.
 * FEndToEndData carries the text from the read to the reply, so the read must come first. A
 * refused signature ends in an exception, which leaves the connection to the caller.
 */
#include "framework/net/ServerSession.h"

#include "framework/net/ComException.h"
#include "framework/net/ComSignature.h"
#include "framework/threads/DebugTrace.h"

namespace vexa {

TCustomServerSessionImpl::TCustomServerSessionImpl(TVEXA_Service_Thread* aServiceThread, TFrameIO& aIOHandler)
    : FServiceThread(aServiceThread), FSessionGUID(NewGuid()), FIOHandler(aIOHandler) {}

bool TCustomServerSessionImpl::CheckSignature(TStringList* aMessages) {
    TGUID received;
    FIOHandler.ReadSignature(received, FEndToEndData);
    DebugTrace(GuidToString(received));
    const bool accepted = received == TComSignature::Signature();
    if (!accepted && aMessages) aMessages->Add(InvalidSignatureText);
    return accepted;
}

std::int64_t TCustomServerSessionImpl::ReadCommand() { return FIOHandler.ReadCode(FEndToEndData); }

void TCustomServerSessionImpl::HandleContext() {
    TStringList messages;
    if (CheckSignature(&messages)) {
        // The handshake is in: the rest of the exchange is bound by the read time-outs.
        FIOHandler.EndHandshake();
        DebugTrace("CMD_OK");
        FIOHandler.WriteOK(FEndToEndData);
        return;
    }
    FIOHandler.WriteError(FEndToEndData, messages.Text());
    // The throw below leaves this method no later chance to push the error reply out.
    FIOHandler.Flush();
    RaiseComException(InvalidSignatureText);
}

void TCustomServerSessionImpl::RaiseComException(const std::string& aMsg) { ECom_Exception::RaiseComException(aMsg); }

}  // namespace vexa
