#include "framework/core/IntText.h"

namespace vexa {

IntTextPrefix ScanIntTextPrefix(std::string_view s) {
    IntTextPrefix p;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) p.negative = s[i++] == '-';
    if (i < s.size() && s[i] == '$') {
        p.base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        p.base = 16;
        i += 2;
    }
    p.digitsAt = i;
    return p;
}

int IntTextDigit(unsigned char c, unsigned base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace vexa
