#pragma once
#include <cstddef>
#include <string_view>

namespace vexa {

// The platform's integer text after any leading blanks: an optional sign, then decimal
// digits, or hexadecimal digits after "$" or "0x". The strict conversion (everything must
// be digits) and the lenient one (what can be read from the start counts) share it.
struct IntTextPrefix {
    bool negative = false;
    unsigned base = 10;
    std::size_t digitsAt = 0;  // index of the first digit in the scanned text
};

IntTextPrefix ScanIntTextPrefix(std::string_view text);

// The value of one digit in the base, or -1 when the character is none.
int IntTextDigit(unsigned char c, unsigned base);

}  // namespace vexa
