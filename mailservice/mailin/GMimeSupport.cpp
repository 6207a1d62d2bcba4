#include "mailservice/mailin/GMimeSupport.h"

#include <mutex>

#include "mailservice/mailin/TextUtil.h"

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

std::string Str(const char* text) {
    return text ? std::string(text) : std::string();
}

std::string PartContent(GMimePart* part) {
    GMimeDataWrapper* wrapper = g_mime_part_get_content(part);
    if (!wrapper) return {};
    GRef<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(wrapper, mem.get());
    return StreamBytes(mem.get());
}

std::string ObjectBytes(GMimeObject* object) {
    GRef<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(object, nullptr, mem.get());
    return StreamBytes(mem.get());
}

bool IsType(GMimeObject* object, const char* type, const char* subtype) {
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    return ct && g_mime_content_type_is_type(ct, type, subtype);
}

std::string MimeType(GMimeObject* object) {
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    if (!ct) return "text/plain";
    char* t = g_mime_content_type_get_mime_type(ct);
    std::string result = Str(t);
    g_free(t);
    return AsciiLower(result);
}

IHeaderCollectionPtr HeadersOf(GMimeObject* object) {
    auto result = std::make_shared<IHeaderCollection>();
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    if (!list) return result;
    const int count = g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        result->Add(Str(g_mime_header_get_name(h)), std::string(Trim(Str(g_mime_header_get_value(h)))));
    }
    return result;
}

}  // namespace vexa::MailIn
