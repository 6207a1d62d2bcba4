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
