#include "mailservice/mailin/GMimeSupport.h"

#include <mutex>

namespace vexa::MailIn {

void EnsureGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string StreamBytes(GMimeStream* memStream) {
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memStream));
    if (!bytes || bytes->len == 0) return {};
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

}  // namespace vexa::MailIn
