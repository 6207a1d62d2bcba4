#pragma once
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/threads/Thread.h"

namespace vexa {

// The base of the component library's own worker threads: a thread with a name and
// a creation time, listed in a process-wide thread list from its construction until
// its destruction begins.
//
// Make threads with Create<T>(CreateSuspended, constructor arguments...): it
// constructs the object (held by a shared_ptr, so the thread may outlive its owner's
// reference, the platform's free-on-terminate), names it after its class when its
// constructor set no name (the class name without its first letter: TWaitingThread
// gives "WaitingThread"), and starts it unless CreateSuspended.
class Tvx_Thread : public TThread {
  public:
    using TClock = std::chrono::system_clock;

    template <typename T, typename... Args>
    static std::shared_ptr<T> Create(bool CreateSuspended, Args&&... args) {
        static_assert(std::is_base_of_v<Tvx_Thread, T>, "Create makes Tvx_Thread classes");
        auto thread = std::make_shared<T>(std::forward<Args>(args)...);
        thread->NameAfterClassIfUnnamed();
        if (!CreateSuspended) thread->Start();
        return thread;
    }

    ~Tvx_Thread() override;

    TClock::time_point CreatedAt() const { return fCreatedAt; }
    std::string ThreadName() const;
    void SetThreadName(const std::string& Value);

    // The process-wide list: how many threads it holds, whether it holds one, their
    // names in the order of construction.
    static int ThreadListCount();
    static bool InThreadList(const Tvx_Thread* Thread);
    static std::vector<std::string> ThreadListNames();
    // When the most recent Tvx_Thread was constructed (the epoch before the first).
    static TClock::time_point LastThreadCreatedAt();

    // The class name without namespaces and without its first character, at most 2000
    // characters.
    static std::string DefaultThreadName(const std::string& className);

  protected:
    // Clears the name, constructs the (suspended) thread, stamps the creation time and
    // enters the object in the thread list.
    Tvx_Thread();

  private:
    void NameAfterClassIfUnnamed();

    TClock::time_point fCreatedAt;
    mutable std::mutex nameMutex_;
    std::string fThreadName;
};

}  // namespace vexa
