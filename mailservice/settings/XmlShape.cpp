/*
 * Checks the size and nesting of an XML document from its raw bytes, without building a tree. One
 * class presents the bytes as code units of a detected width; a scanner moves a single index
 * forward over them, dispatching on what follows each "<". Each skipping method leaves that index
 * just past the markup it consumed, or returns false when the document ends first, which becomes
 * an exception at the top. Exceeded bounds raise directly from the counting code. Tag names are
 * not compared, so matching them is left to the parser.
 */
#include "mailservice/settings/XmlShape.h"

#include <cstdint>
#include <string>

#include "mailservice/settings/ConnectionXmlReadHelper.h"

namespace vexa {

namespace {

// The document's characters as code units of one width and byte order; only units below
// 128 matter for the markup, so no decoding beyond that is needed.
class Units {
  public:
    explicit Units(std::string_view aData) : data_(aData) {
        // Missing bytes read as 0x100, which equals no byte value, so short documents need no
        // separate length checks.
        const auto b = [&](std::size_t i) { return i < data_.size() ? static_cast<unsigned char>(data_[i]) : 0x100u; };
        // Order matters: the UTF-32 mark FF FE 00 00 begins with the UTF-16 mark FF FE, and "<" in
        // little-endian UTF-32 begins like "<" in UTF-16, so the four-byte forms are tested first.
        // When nothing matches, the width stays 1, which suits UTF-8.
        if (b(0) == 0x00 && b(1) == 0x00 && b(2) == 0xFE && b(3) == 0xFF) set(4, true, 4);
        else if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0x00 && b(3) == 0x00) set(4, false, 4);
        else if (b(0) == 0xFE && b(1) == 0xFF) set(2, true, 2);
        else if (b(0) == 0xFF && b(1) == 0xFE) set(2, false, 2);
        else if (b(0) == 0x00 && b(1) == 0x00 && b(2) == 0x00 && b(3) == '<') set(4, true, 0);
        else if (b(0) == '<' && b(1) == 0x00 && b(2) == 0x00 && b(3) == 0x00) set(4, false, 0);
        else if (b(0) == 0x00 && b(1) == '<') set(2, true, 0);
        else if (b(0) == '<' && b(1) == 0x00) set(2, false, 0);
    }

    // Cannot underflow: start_ is non-zero only after that many mark bytes were found. An
    // incomplete unit at the end is dropped by the division.
    std::size_t Count() const { return (data_.size() - start_) / width_; }

    // The unit at aIndex; 0xFFFFFFFF past the end.
    std::uint32_t operator[](std::size_t aIndex) const {
        // The value past the end matches no character, so starts() and the look-ahead in Scan()
        // may index beyond the document freely.
        if (aIndex >= Count()) return 0xFFFFFFFFu;
        const std::size_t at = start_ + aIndex * width_;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < width_; ++i) {
            // Takes the most significant byte first in either order: little-endian 3C 00 is read
            // as 00, then 3C, giving 0x3C, "<".
            const std::size_t byte = bigEndian_ ? at + i : at + width_ - 1 - i;
            v = (v << 8) | static_cast<unsigned char>(data_[byte]);
        }
        return v;
    }

  private:
    void set(std::size_t aWidth, bool aBigEndian, std::size_t aStart) {
        width_ = aWidth;
        bigEndian_ = aBigEndian;
        start_ = aStart;
    }

    // Not owned: the caller's bytes must outlive the scan.
    std::string_view data_;
    std::size_t width_ = 1;
    bool bigEndian_ = false;
    std::size_t start_ = 0;
};

class Scanner {
  public:
    Scanner(std::string_view aData, const TXmlShapeBounds& aBounds) : u_(aData), bounds_(aBounds) {}

    // Raises at the first element beyond the bounds, and at markup that does not close:
    // what cannot be followed to its end is not counted past, lest elements hide there.
    void Run() {
        if (!Scan()) throw EReadXmlError("XML parse error: markup that is not closed");
    }

  private:
    bool Scan() {
        const std::size_t n = u_.Count();
        while (i_ < n) {
            if (u_[i_] != '<') {
                ++i_;
                continue;
            }
            const std::uint32_t next = u_[i_ + 1];
            if (next == '!') {
                // Counted once for the whole construct; what stands inside a comment, CDATA
                // section or document type adds no further units.
                unit();
                if (starts("<!--")) {
                    if (!skipPast("-->")) return false;
                } else if (starts("<![CDATA[")) {
                    if (!skipPast("]]>")) return false;
                } else if (!skipDeclaration()) {
                    return false;
                }
            } else if (next == '?') {
                unit();
                if (!skipPast("?>")) return false;
            } else if (next == '/') {
                // depth_ is unsigned, so a surplus end tag must not take it below zero, where it
                // would wrap to a huge depth.
                if (depth_ > 0) --depth_;
                if (!skipPast(">")) return false;
            } else if (!startTag()) {
                return false;
            }
        }
        return true;
    }

    bool starts(const char* aText) const {
        for (std::size_t k = 0; aText[k]; ++k)
            if (u_[i_ + k] != static_cast<unsigned char>(aText[k])) return false;
        return true;
    }

    // Moves past the next aText; false when the document ends first.
    bool skipPast(const char* aText) {
        const std::size_t n = u_.Count();
        const std::size_t len = std::char_traits<char>::length(aText);
        for (i_ += 1; i_ < n; ++i_) {
            if (starts(aText)) {
                i_ += len;
                return true;
            }
        }
        return false;
    }

    // "<!DOCTYPE ...>" as the parser reads it: declarations nest as "<!" groups (each
    // ends at its ">"), and quoted strings, comments, processing instructions and
    // conditional sections inside are skipped whole.
    bool skipDeclaration() {
        const std::size_t n = u_.Count();
        // Counts the open "<!" groups. The caller stands on "<!", so the first step makes it 1
        // before a ">" can lower it. "<!DOCTYPE a [<!ELEMENT a ANY>]>" goes 1, 2, 1, 0 and ends at
        // the last ">".
        std::size_t groups = 0;
        while (i_ < n) {
            const std::uint32_t c = u_[i_];
            // The longer openings must be tested before the plain "<!", or a comment or
            // conditional section would be taken for a group and a ">" inside it would close that
            // group early.
            if (starts("<!--")) {
                if (!skipPast("-->")) return false;
            } else if (starts("<?")) {
                if (!skipPast("?>")) return false;
            } else if (starts("<![")) {
                if (!skipConditional()) return false;
            } else if (starts("<!")) {
                ++groups;
                i_ += 2;
            } else if (c == '"' || c == '\'') {
                if (!skipQuoted()) return false;
            } else if (c == '>') {
                ++i_;
                if (--groups == 0) return true;
            } else {
                ++i_;
            }
        }
        return false;
    }

    bool skipQuoted() {
        const std::uint32_t quote = u_[i_];
        const std::size_t n = u_.Count();
        for (i_ += 1; i_ < n; ++i_)
            if (u_[i_] == quote) {
                ++i_;
                return true;
            }
        return false;
    }

    // "<![ ... ]]>" with nested sections.
    bool skipConditional() {
        const std::size_t n = u_.Count();
        // Entered on "<![", so open is at least 1 before the first "]]>" is met and the decrement
        // cannot wrap.
        std::size_t open = 0;
        while (i_ < n) {
            if (starts("<![")) {
                ++open;
                i_ += 3;
            } else if (starts("]]>")) {
                i_ += 3;
                if (--open == 0) return true;
            } else {
                ++i_;
            }
        }
        return false;
    }

    // One more markup unit; raises beyond the bound.
    void unit() {
        // The bound itself is still allowed: with a bound of 5 the fifth unit passes and the sixth
        // raises.
        if (++units_ > bounds_.MarkupUnits)
            throw EReadXmlError("XML parse error: the document has more than " + std::to_string(bounds_.MarkupUnits) +
                                " markup units (elements, attributes, comments, CDATA sections, processing "
                                "instructions)");
    }

    // Counts the element, then follows its tag to the closing ">" outside quotes. For <a b="x>y"
    // c='1'/> that makes three units (the element and two "="), the quoted ">" is passed over, and
    // the "/" just before the end leaves depth_ as it was.
    bool startTag() {
        if (++elements_ > bounds_.Elements)
            throw EReadXmlError("XML parse error: the document has more than " + std::to_string(bounds_.Elements) +
                                " elements");
        unit();
        // An empty element stands as deep as one with content.
        if (depth_ + 1 > bounds_.Depth)
            throw EReadXmlError("XML parse error: the elements nest more than " + std::to_string(bounds_.Depth) +
                                " deep");
        const std::size_t n = u_.Count();
        std::uint32_t quote = 0;
        // The previous unit. After a quoted value it is the closing quote, so <a b="/"> is not
        // mistaken for an empty element.
        std::uint32_t last = 0;
        for (i_ += 1; i_ < n; ++i_) {
            const std::uint32_t c = u_[i_];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '=') {
                unit();  // an attribute
            } else if (c == '>') {
                ++i_;
                if (last != '/') ++depth_;
                return true;
            }
            last = c;
        }
        return false;
    }

    Units u_;
    const TXmlShapeBounds bounds_;
    std::size_t i_ = 0;
    std::size_t elements_ = 0;
    std::size_t units_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace

void CheckXmlShape(std::string_view aData, const TXmlShapeBounds& aBounds) {
    Scanner(aData, aBounds).Run();
}

}  // namespace vexa
