#include "platform/sync/ClientLock.h"

#include <gtest/gtest.h>

#include <thread>

namespace vexa::platform {
namespace {

bool otherThreadCanLock() {
    bool got = false;
    std::thread([&] {
        got = ClientLock::TryLock();
        if (got) ClientLock::Unlock();
    }).join();
    return got;
}

TEST(ClientLock, RecursiveForTheOwnerExclusiveForOthers) {
    EXPECT_TRUE(ClientLock::Lock());
    {
        ClientLockGuard again;  // the same thread may take it again
        EXPECT_FALSE(otherThreadCanLock());
    }
    EXPECT_FALSE(otherThreadCanLock());  // still held once
    ClientLock::Unlock();
    EXPECT_TRUE(otherThreadCanLock());
}

}  // namespace
}  // namespace vexa::platform

namespace vexa::platform {
namespace {

TEST(ClientLock, StrayUnlockIsIgnoredAndAnAbandonedLockIsFreed) {
    ASSERT_TRUE(ClientLock::Lock());
    std::thread([] { ClientLock::Unlock(); }).join();  // not the owner: no effect
    EXPECT_TRUE(ClientLock::HeldByCurrentThread());
    EXPECT_FALSE(otherThreadCanLock());
    ClientLock::Unlock();
    EXPECT_FALSE(ClientLock::HeldByCurrentThread());

    // A thread that ends holding the lock twice abandons it; the next caller gets it.
    std::thread([] {
        ClientLock::Lock();
        ClientLock::Lock();
    }).join();
    EXPECT_TRUE(otherThreadCanLock());
    EXPECT_TRUE(ClientLock::TryLock());
    ClientLock::Unlock();
}

}  // namespace
}  // namespace vexa::platform
