// The hive's change stamp: equal only while nothing was written, by this thread, another
// thread or another process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/registry/Registry.h"
#include "tests/support/Sandbox.h"

using namespace vexa::platform;

namespace {

const std::string kKey = "\\Software\\VEXA Software\\MailService\\Common";

void write(std::uint32_t aValue) {
    Registry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    reg.WriteDWord("Value", aValue);
}

}  // namespace

TEST(RegistryChangeStamp, MovesOnEveryWriteWhoeverWrites) {
    vexa::test::Sandbox sandbox;
    Registry reader(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
    EXPECT_FALSE(reader.ChangeStamp()) << "no hive yet";
    write(1);
    Registry held(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);  // keeps this thread's connection
    const auto first = held.ChangeStamp();
    ASSERT_TRUE(first);
    EXPECT_EQ(held.ChangeStamp(), first) << "nothing written";

    write(2);  // this thread, its own connection
    const auto afterOwn = held.ChangeStamp();
    EXPECT_NE(afterOwn, first);
    EXPECT_EQ(held.ChangeStamp(), afterOwn);

    std::thread([] { write(3); }).join();  // another connection of this process
    const auto afterThread = held.ChangeStamp();
    EXPECT_NE(afterThread, afterOwn);

    const pid_t child = ::fork();
    if (child == 0) {
        {
            Registry reg(HKEY_LOCAL_MACHINE);
            if (reg.OpenKey(kKey, false)) reg.WriteDWord("Value", 4);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_NE(held.ChangeStamp(), afterThread) << "another process wrote";

    // The same value written again is still a write.
    const auto beforeSame = held.ChangeStamp();
    write(4);
    EXPECT_NE(held.ChangeStamp(), beforeSame);

    Registry writer(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(writer.InTransaction());
    writer.transaction([&] {
        EXPECT_TRUE(writer.InTransaction());
        EXPECT_TRUE(held.InTransaction()) << "the thread's transaction on that hive";
        EXPECT_FALSE(writer.WroteInTransaction());
        ASSERT_TRUE(writer.OpenKey(kKey, false));
        writer.WriteDWord("Value", 5);
        EXPECT_TRUE(held.WroteInTransaction());
    });
    EXPECT_FALSE(writer.WroteInTransaction());
}
