#pragma once
#include <gmime/gmime.h>

#include <string>

#include "mailservice/mailin/HeaderCollection.h"

namespace vexa::MailIn {

// Initialises GMime once per process (thread-safe); every user calls it first.
void EnsureGMime();

// Owns one GObject reference.
template <typename T>
class GRef {
  public:
    explicit GRef(T* object = nullptr) : object_(object) {}
    ~GRef() {
        if (object_) g_object_unref(object_);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    T* object_;
};

// The bytes that a stream-writing call produces.
std::string StreamBytes(GMimeStream* memStream);

// A C string of GMime as text (empty for none).
std::string Str(const char* text);
// The decoded content of a leaf part.
std::string PartContent(GMimePart* part);
// An object written out as MIME bytes.
std::string ObjectBytes(GMimeObject* object);
// The object's content type in lower case ("text/plain" when it has none).
std::string MimeType(GMimeObject* object);
bool IsType(GMimeObject* object, const char* type, const char* subtype);
// The object's headers in their order, values trimmed.
IHeaderCollectionPtr HeadersOf(GMimeObject* object);

}  // namespace vexa::MailIn
