#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "framework/toolbox/CallQueue.h"
#include "framework/toolbox/Toolbox.h"

namespace vexa {
namespace {

TEST(CallQueue, CallsRunInTheServingThreadAndCarryTheirExceptions) {
    CallQueue queue;
    const auto server = std::this_thread::get_id();
    std::atomic<bool> finished{false};
    bool ranInServer = false;
    bool rethrown = false;
    std::thread worker([&] {
        queue.Call([&] { ranInServer = std::this_thread::get_id() == server; });
        try {
            queue.Call([] { throw std::runtime_error("in the server"); });
        } catch (const std::runtime_error& e) {
            rethrown = std::string(e.what()) == "in the server";
        }
        finished = true;
        queue.Wake();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!finished && std::chrono::steady_clock::now() < deadline) queue.WaitAndServe(std::chrono::milliseconds(100));
    worker.join();
    EXPECT_TRUE(ranInServer);
    EXPECT_TRUE(rethrown);

    queue.Close();
    EXPECT_THROW(queue.Call([] {}), ECallQueueClosed);
    EXPECT_FALSE(queue.WaitAndServe(std::chrono::milliseconds(0)));
}

TEST(CallQueue, AsyncExecutionServesItsWorkersCallsAndNestsInWorkers) {
    const auto caller = std::this_thread::get_id();
    std::thread::id outerRan, innerRan, outerWorker;
    EXPECT_EQ(CallQueue::OfCaller(), nullptr);
    CallQueue::RunInCaller([&] { outerRan = std::this_thread::get_id(); });  // no caller: runs here
    EXPECT_EQ(outerRan, caller);
    ASSERT_TRUE(TToolbox::AsyncExecution([&] {
        outerWorker = std::this_thread::get_id();
        CallQueue::RunInCaller([&] { outerRan = std::this_thread::get_id(); });
        // A worker waiting in AsyncExecution serves its own worker.
        TToolbox::AsyncExecution([&] { CallQueue::RunInCaller([&] { innerRan = std::this_thread::get_id(); }); });
    }));
    EXPECT_EQ(outerRan, caller);
    EXPECT_EQ(innerRan, outerWorker);
    EXPECT_FALSE(TToolbox::AsyncExecution([] { CallQueue::RunInCaller([] { throw 1; }); }));
}

}  // namespace
}  // namespace vexa
