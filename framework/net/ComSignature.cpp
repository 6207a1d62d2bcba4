/*
 * Parses the signature text into a TGUID on first call, then returns copies.
 */
#include "framework/net/ComSignature.h"

namespace vexa {

TGUID TComSignature::Signature() {
    static const TGUID signature = StringToGuid(SignatureText);
    return signature;
}

}  // namespace vexa
