#pragma once
#include <string>
#include <string_view>

namespace vexa::platform {

// The system's ANSI code page: Windows-1252, byte-transparent. The five bytes the code
// page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to U+0081 ... and back, so
// every byte string survives a round trip. Characters the code page lacks become '?'.

// UTF-8 text to Windows-1252 bytes. Invalid UTF-8 sequences become '?'.
std::string utf8ToAnsi(std::string_view utf8);
// Windows-1252 bytes to UTF-8 text. Never fails.
std::string ansiToUtf8(std::string_view ansi);

// The Windows-1252 byte for a code point, or -1 when the code page lacks it.
int ansiByteOf(char32_t cp);
// The code point of a Windows-1252 byte.
char32_t codePointOfAnsi(unsigned char b);

}  // namespace vexa::platform
