#include "framework/vxthread/VxThread.h"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <typeinfo>

#include "platform/text/Utf.h"

namespace vexa {

namespace {

// Set when the list is gone at process end: threads destroyed later leave it alone.
// Atomic: a thread may be freed on its own thread while the process ends.
std::atomic<bool> gThreadListFinalised{false};

struct TThreadList {
    std::mutex mutex;
    std::vector<Tvx_Thread*> items;
    Tvx_Thread::TClock::time_point lastCreatedAt{};
    ~TThreadList() { gThreadListFinalised = true; }
};

TThreadList& threadList() {
    static TThreadList list;
    return list;
}

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

}  // namespace

Tvx_Thread::Tvx_Thread() {
    fCreatedAt = TClock::now();
    if (gThreadListFinalised) return;
    TThreadList& list = threadList();
    std::lock_guard lock(list.mutex);
    if (std::find(list.items.begin(), list.items.end(), this) == list.items.end()) list.items.push_back(this);
    list.lastCreatedAt = TClock::now();
}

Tvx_Thread::~Tvx_Thread() {
    if (gThreadListFinalised) return;
    TThreadList& list = threadList();
    std::lock_guard lock(list.mutex);
    std::erase(list.items, this);
}

std::string Tvx_Thread::ThreadName() const {
    std::lock_guard lock(nameMutex_);
    return fThreadName;
}

void Tvx_Thread::SetThreadName(const std::string& Value) {
    std::lock_guard lock(nameMutex_);
    fThreadName = Value;
}

void Tvx_Thread::NameAfterClassIfUnnamed() {
    std::lock_guard lock(nameMutex_);
    if (fThreadName.empty()) fThreadName = DefaultThreadName(demangle(typeid(*this).name()));
}

std::string Tvx_Thread::DefaultThreadName(const std::string& className) {
    // Drop the qualification ("ns::Outer::TName" gives "TName"), looking only outside
    // template arguments.
    std::size_t start = 0;
    int depth = 0;
    for (std::size_t i = 0; i < className.size(); ++i) {
        const char c = className[i];
        if (c == '<')
            ++depth;
        else if (c == '>')
            --depth;
        else if (depth == 0 && c == ':' && i + 1 < className.size() && className[i + 1] == ':')
            start = i + 2;
    }
    const std::string bare = className.substr(start);
    if (bare.empty()) return {};
    return std::string(platform::utf16Prefix(std::string_view(bare).substr(1), 2000));
}

int Tvx_Thread::ThreadListCount() {
    if (gThreadListFinalised) return 0;
    TThreadList& list = threadList();
    std::lock_guard lock(list.mutex);
    return static_cast<int>(list.items.size());
}

bool Tvx_Thread::InThreadList(const Tvx_Thread* Thread) {
    if (gThreadListFinalised) return false;
    TThreadList& list = threadList();
    std::lock_guard lock(list.mutex);
    return std::find(list.items.begin(), list.items.end(), Thread) != list.items.end();
}

std::vector<std::string> Tvx_Thread::ThreadListNames() {
    std::vector<std::string> names;
    if (gThreadListFinalised) return names;
    TThreadList& list = threadList();
    std::lock_guard lock(list.mutex);
    for (const Tvx_Thread* t : list.items) names.push_back(t->ThreadName());
    return names;
}

Tvx_Thread::TClock::time_point Tvx_Thread::LastThreadCreatedAt() {
    if (gThreadListFinalised) return {};
    TThreadList& list = threadList();
    std::lock_guard lock(list.mutex);
    return list.lastCreatedAt;
}

}  // namespace vexa
