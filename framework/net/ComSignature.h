#pragma once
#include "framework/core/Guid.h"

namespace vexa {

// The command protocol's signature: the first 16 bytes of every exchange.
class TComSignature {
public:
    static constexpr const char* SignatureText = "{E0C1B2A3-9F8E-4D7C-B6A5-0F1E2D3C4B5A}";
    static TGUID Signature();
};

}  // namespace vexa
