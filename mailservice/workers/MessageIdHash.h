#pragma once
#include <cstdint>
#include <string_view>

namespace vexa {

// The value a sent mail's Message-ID is stored under (MSG_ID_HASH) and a delivery report
// finds its mail by: the database engine's HASH of the ID's bytes, worked out here so
// that no ID can make the record or the report's lookup fail.
//
// - An ID made only of ISO 8859-1 characters (every code point up to U+00FF), of any
//   length: the hash of its ISO 8859-1 bytes, the value HASH(CAST(id AS VARCHAR(n)
//   CHARACTER SET ISO8859_1)) gives for any n that holds it. Hashes stored before and
//   reports of mails sent before keep matching.
// - Any other ID (a character beyond U+00FF, or bytes that are no UTF-8): the hash of its
//   bytes as they are, i.e. of its UTF-8 text, the value HASH(CAST(id AS VARCHAR(n)
//   CHARACTER SET UTF8)) gives.
std::int64_t MessageIdHash(std::string_view aMessageId);

}  // namespace vexa
