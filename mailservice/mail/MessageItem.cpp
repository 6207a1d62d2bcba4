#include "mailservice/mail/MessageItem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>

#include "mailservice/mail/MessageFiles.h"
#include "platform/text/CodePage.h"
#include "platform/text/Utf.h"

namespace vexa {

std::string EncodingPreamble(TTextEncoding encoding) {
    switch (encoding) {
        case TTextEncoding::UTF8: return "\xEF\xBB\xBF";
        case TTextEncoding::Unicode: return "\xFF\xFE";
        case TTextEncoding::BigEndianUnicode: return "\xFE\xFF";
        case TTextEncoding::Ansi: break;
    }
    return {};
}

std::string EncodeMessageText(const std::string& ansiText, TTextEncoding encoding) {
    if (encoding == TTextEncoding::Ansi) return ansiText;
    const std::string utf8 = platform::ansiToUtf8(ansiText);
    if (encoding == TTextEncoding::UTF8) return utf8;
    const std::u16string units = platform::toUtf16(utf8);
    std::string out;
    out.reserve(units.size() * 2);
    const bool little = encoding == TTextEncoding::Unicode;
    for (char16_t u : units) {
        const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out.push_back(little ? lo : hi);
        out.push_back(little ? hi : lo);
    }
    return out;
}

std::string DecodeMessageText(const std::string& bytes, TTextEncoding encoding) {
    if (encoding == TTextEncoding::Ansi) return bytes;
    if (encoding == TTextEncoding::UTF8) return platform::utf8ToAnsi(bytes);
    const bool little = encoding == TTextEncoding::Unicode;
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        units.push_back(static_cast<char16_t>(little ? (a | (b << 8)) : ((a << 8) | b)));
    }
    return platform::utf8ToAnsi(platform::fromUtf16(units));
}

void Tvx_MailClient_BaseMessageItem::SaveToStream(std::ostream& aStream, TOptionalEncoding aEncoding,
                                                  bool aWritePreamble) const {
    const TTextEncoding enc = aEncoding.value_or(TTextEncoding::Ansi);
    if (aWritePreamble) {
        const std::string bom = EncodingPreamble(enc);
        aStream.write(bom.data(), static_cast<std::streamsize>(bom.size()));
    }
    if (enc == TTextEncoding::Ansi) {
        aStream.write(raw_.data(), static_cast<std::streamsize>(raw_.size()));
    } else {
        const std::string bytes = EncodeMessageText(raw_, enc);
        aStream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

void Tvx_MailClient_BaseMessageItem::SaveToFile(const std::filesystem::path& aFileName, TOptionalEncoding aEncoding,
                                                bool aWritePreamble) const {
    // Messages are private: the file is made with mode 0600 before the stream opens it.
    const int fd = ::open(aFileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EFCreateError("Cannot create file \"" + aFileName.string() + "\". " + std::strerror(errno));
    ::close(fd);
    std::ofstream out(aFileName, std::ios::binary | std::ios::trunc);
    if (!out) throw EFCreateError("Cannot create file \"" + aFileName.string() + "\".");
    SaveToStream(out, aEncoding, aWritePreamble);
    out.close();
    if (!out) throw EFCreateError("Cannot write file \"" + aFileName.string() + "\".");
}

void Tvx_MailClient_BaseMessageItem::LoadFromStream(std::istream& aStream, TOptionalEncoding aEncoding) {
    std::string bytes((std::istreambuf_iterator<char>(aStream)), std::istreambuf_iterator<char>());
    auto startsWith = [&](const std::string& p) { return !p.empty() && bytes.compare(0, p.size(), p) == 0; };
    TTextEncoding enc = TTextEncoding::Ansi;
    std::size_t skip = 0;
    if (aEncoding) {
        enc = *aEncoding;
        if (startsWith(EncodingPreamble(enc))) skip = EncodingPreamble(enc).size();
    } else {
        for (TTextEncoding e : {TTextEncoding::UTF8, TTextEncoding::Unicode, TTextEncoding::BigEndianUnicode}) {
            if (startsWith(EncodingPreamble(e))) {
                enc = e;
                skip = EncodingPreamble(e).size();
                break;
            }
        }
    }
    if (skip) bytes.erase(0, skip);
    raw_ = enc == TTextEncoding::Ansi ? std::move(bytes) : DecodeMessageText(bytes, enc);
}

void Tvx_MailClient_BaseMessageItem::LoadFromFile(const std::filesystem::path& aFileName, TOptionalEncoding aEncoding) {
    std::ifstream in(aFileName, std::ios::binary);
    if (!in) throw EFOpenError("Cannot open file \"" + aFileName.string() + "\". " + std::strerror(errno));
    LoadFromStream(in, aEncoding);
}

}  // namespace vexa
