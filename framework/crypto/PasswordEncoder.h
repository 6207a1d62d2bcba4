#pragma once
#include <memory>
#include <string>

namespace vexa {

// Turns a text into its stored (encrypted) text form and back. Texts are UTF-8.
class IPasswordEncoder {
public:
    virtual ~IPasswordEncoder() = default;
    virtual std::string Encode(const std::string& source) = 0;
    virtual std::string Decode(const std::string& source) = 0;
};

using IPasswordEncoderPtr = std::shared_ptr<IPasswordEncoder>;

}  // namespace vexa
