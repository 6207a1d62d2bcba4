#pragma once
#include <atomic>
#include <cstdint>

#include "framework/core/Guid.h"
#include "framework/threads/Thread.h"

namespace vexa {

// The thread class made usable through the basic reference-counted interface (query,
// add reference, release). No code of this system takes such references to a thread;
// threads live by the thread class's rules.
class TVEXA_CustomServiceThread : public TThread {
public:
    static constexpr std::int32_t S_OK = 0;
    static constexpr std::int32_t E_NOINTERFACE = static_cast<std::int32_t>(0x80004002u);
    // The basic interface's id, {00000000-0000-0000-C000-000000000046}.
    static inline const TGUID IID_IInterface{0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

    // S_OK with obj set (and a reference added) for the basic interface, else
    // E_NOINTERFACE with obj cleared.
    std::int32_t QueryInterface(const TGUID& iid, void** obj);
    // The new count. A count that reaches 0 does not destroy the thread: threads are owned
    // by the thread class's rules (a running thread keeps itself, or its owner frees it),
    // and a second owner deleting it behind those would free it twice.
    std::int32_t _AddRef();
    std::int32_t _Release();
    std::int32_t RefCount() const { return FRefCount.load(); }

private:
    std::atomic<std::int32_t> FRefCount{0};
};

}  // namespace vexa
