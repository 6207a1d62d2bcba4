#pragma once
#include <gmime/gmime.h>

#include <string>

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

}  // namespace vexa::MailIn
