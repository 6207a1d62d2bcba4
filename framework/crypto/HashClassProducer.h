#pragma once
#include <memory>

#include "framework/crypto/HashClass.h"

namespace vexa {

// Produces the hash that turns an encoder's key text into its cipher key.
class IHashClassProducer {
public:
    virtual ~IHashClassProducer() = default;
    virtual const THashClass& GetHashClass() const = 0;
};

class TCustomHashClassProducer : public IHashClassProducer {};

// SHA-1: the producer of every stored secret (and the default of the encoders).
class TSHA1HashClassProducer : public TCustomHashClassProducer {
public:
    const THashClass& GetHashClass() const override { return Sha1HashClass(); }
};

// SHA-256: used by the tool class's EncryptString / DecryptString with a caller's key.
class TSHA256HashClassProducer : public TCustomHashClassProducer {
public:
    const THashClass& GetHashClass() const override { return Sha256HashClass(); }
};

}  // namespace vexa
