#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "framework/vxthread/VxThread.h"
#include "tests/support/WaitUntil.h"

namespace vexa {
namespace {

class TWaitingThread : public Tvx_Thread {
  public:
    std::atomic<bool> ran{false};

  protected:
    void Execute() override {
        ran = true;
        while (!Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

class TTriggerThread : public Tvx_Thread {
  public:
    TTriggerThread() { SetThreadName("CollapseTrigger(TTriggerThread)"); }

  protected:
    void Execute() override {}
};

template <typename T>
void stop(const std::shared_ptr<T>& t) {
    t->Terminate();
    ASSERT_TRUE(t->WaitFor(std::chrono::seconds(5)));
}

// A finished thread lets go of itself on its own thread, a moment after WaitFor has
// returned: the list shrinks then.
bool listShrinksTo(int count) {
    for (int i = 0; i < 2500 && Tvx_Thread::ThreadListCount() != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Tvx_Thread::ThreadListCount() == count;
}

TEST(VxThreadTest, ThreadsAreNamedAndListedWhileTheyLive) {
    const auto before = Tvx_Thread::TClock::now();
    auto a = Tvx_Thread::Create<TWaitingThread>(false);
    auto b = Tvx_Thread::Create<TWaitingThread>(true);
    auto named = Tvx_Thread::Create<TTriggerThread>(false);
    const auto after = Tvx_Thread::TClock::now();

    EXPECT_EQ(a->ThreadName(), "WaitingThread");
    EXPECT_EQ(b->ThreadName(), "WaitingThread");
    EXPECT_EQ(named->ThreadName(), "CollapseTrigger(TTriggerThread)");
    EXPECT_GE(a->CreatedAt(), before);
    EXPECT_LE(b->CreatedAt(), after);
    EXPECT_GE(Tvx_Thread::LastThreadCreatedAt(), named->CreatedAt());

    EXPECT_EQ(Tvx_Thread::ThreadListCount(), 3);
    for (const Tvx_Thread* t : {static_cast<Tvx_Thread*>(a.get()), static_cast<Tvx_Thread*>(b.get()),
                                static_cast<Tvx_Thread*>(named.get())})
        EXPECT_TRUE(Tvx_Thread::InThreadList(t));
    auto names = Tvx_Thread::ThreadListNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "WaitingThread"), 2);

    // Suspended until started.
    EXPECT_FALSE(b->Started());
    b->Start();
    EXPECT_TRUE(test::waitUntil([&] { return b->ran.load(); }));

    a->SetThreadName("Renamed");
    EXPECT_EQ(Tvx_Thread::ThreadListNames().front(), "Renamed");

    const Tvx_Thread* gone = a.get();
    stop(a);
    a.reset();
    EXPECT_TRUE(listShrinksTo(2));
    EXPECT_FALSE(Tvx_Thread::InThreadList(gone));
    stop(b);
    stop(named);
    b.reset();
    named.reset();
    EXPECT_TRUE(listShrinksTo(0)) << Tvx_Thread::ThreadListCount();
}

TEST(VxThreadTest, DefaultNameDropsNamespacesAndTheFirstLetter) {
    const struct {
        std::string className, name;
    } cases[] = {
        {"TWaitingThread", "WaitingThread"},
        {"vexa::(anonymous namespace)::TTriggerThread", "TriggerThread"},
        {"ns::TBox<ns::TItem>", "Box<ns::TItem>"},
        {"T" + std::string(2500, 'x'), std::string(2000, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(Tvx_Thread::DefaultThreadName(c.className), c.name) << c.className;
}

// Made at program start, so its own destruction would come after everything else.
std::shared_ptr<TWaitingThread> gLateThread;

TEST(VxThreadTest, ThreadDestroyedAfterTheListIsGoneDoesNotFail) {
    // The exit handler is registered before the thread list exists, so it runs after
    // the list has been destroyed at process end.
    EXPECT_EXIT(
        {
            std::atexit([] {
                gLateThread->Terminate();
                gLateThread->WaitFor();
                gLateThread.reset();
                std::_Exit(7);
            });
            gLateThread = Tvx_Thread::Create<TWaitingThread>(false);
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace vexa
