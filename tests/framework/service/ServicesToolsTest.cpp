#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/core/ServicesException.h"
#include "framework/crypto/RijndaelEncoder.h"
#include "framework/service/ServicesTools.h"
#include "platform/service/ProgramArgs.h"

using vexa::TVEXA_Services_Tools;
using vexa::platform::ProgramArgs;

namespace {

class EDerivedServices : public vexa::TServicesExceptionClass<EDerivedServices> {
public:
    using TServicesExceptionClass::TServicesExceptionClass;
};

}  // namespace

TEST(ServicesToolsSwitches, ModesFromParameters) {
    struct Case {
        std::vector<std::string> params;
        bool reg, unreg, config;
    } cases[] = {
        {{"/vexareg"}, true, false, false},
        {{"-VEXAREG"}, true, false, false},
        {{"\\VexaReg"}, true, false, false},
        {{"/VEXAREG:1"}, false, false, false},
        {{"VEXAREG"}, false, false, false},
        {{"/VEXAREGX"}, false, false, false},
        {{"x", "/VEXAUNREG"}, false, true, false},
        {{"/ConfigServer"}, false, false, true},
        {{"\\CONFIGSERVICE", "-vexareg"}, true, false, true},
        {{}, false, false, false},
    };
    for (const auto& c : cases) {
        ProgramArgs::Set(c.params);
        std::string label = c.params.empty() ? "(none)" : c.params.back();
        EXPECT_EQ(TVEXA_Services_Tools::VEXARegisterMode(), c.reg) << label;
        EXPECT_EQ(TVEXA_Services_Tools::VEXAUnregisterMode(), c.unreg) << label;
        EXPECT_EQ(TVEXA_Services_Tools::ConfigMode(), c.config) << label;
    }
    ProgramArgs::Set(std::vector<std::string>{});  // later tests of this process see no switches
}

TEST(ServicesToolsSwitches, RemoteMachine) {
    struct Case {
        std::vector<std::string> params;
        std::string machine;
    } cases[] = {
        {{"/REMOTE_MACHINE:SRV01"}, "SRV01"},
        {{"-remote_machineSRV01"}, "SRV01"},
        {{"/REMOTE_MACHINE", "SRV02", "/REMOTE_MACHINE:X"}, "SRV02"},
        {{"/REMOTE_MACHINE"}, ""},
        {{"/REMOTE_MACHINE", "-x"}, ""},
        {{"/REMOTE_MACHINE", "/y"}, ""},
        {{"\\REMOTE_MACHINE:SRV"}, ""},
        {{"/REMOTE_MACHIN"}, ""},
        {{"a", "/REMOTE_MACHINE::two"}, ":two"},
    };
    for (const auto& c : cases) {
        ProgramArgs::Set(c.params);
        EXPECT_EQ(TVEXA_Services_Tools::RemoteMachine(), c.machine) << c.params[0];
    }
    ProgramArgs::Set(std::vector<std::string>{});
}

TEST(ServicesTools, IsGUID) {
    EXPECT_TRUE(TVEXA_Services_Tools::IsGUID("{7E758C9A-B143-4A90-9510-54FA54B2086B}"));
    EXPECT_TRUE(TVEXA_Services_Tools::IsGUID("{7e758c9a-b143-4a90-9510-54fa54b2086b}"));
    EXPECT_FALSE(TVEXA_Services_Tools::IsGUID("7E758C9A-B143-4A90-9510-54FA54B2086B"));
    EXPECT_FALSE(TVEXA_Services_Tools::IsGUID(""));
    EXPECT_FALSE(TVEXA_Services_Tools::IsGUID("{7E758C9A-B143-4A90-9510-54FA54B2086G}"));
    EXPECT_FALSE(TVEXA_Services_Tools::IsGUID("{7E758C9AB-143-4A90-9510-54FA54B2086B}"));
    EXPECT_TRUE(TVEXA_Services_Tools::IsGUID(vexa::GuidToString(TVEXA_Services_Tools::LockMutexName())));
    EXPECT_FALSE(TVEXA_Services_Tools::LockMutexName().isNull());
}

TEST(ServicesTools, ExceptionsRaiseTheirClass) {
    try {
        EDerivedServices::RaiseException("Fehler %d in %s", {5, "x"});
        FAIL();
    } catch (const EDerivedServices& e) {
        EXPECT_STREQ(e.what(), "Fehler 5 in x");
    }
    EXPECT_THROW(EDerivedServices::RaiseException("plain"), EDerivedServices);
    try {
        vexa::EVexaServicesException::RaiseException("base");
        FAIL();
    } catch (const EDerivedServices&) {
        FAIL() << "base raised a descendant";
    } catch (const vexa::EVexaServicesException& e) {
        EXPECT_STREQ(e.what(), "base");
    }
    EXPECT_STREQ(vexa::EVexaServicesException("%s-%d", {"a", 1}).what(), "a-1");
    try {
        vexa::EVEXAServiceException::RaiseIt("%s not available", {"X"});
        FAIL();
    } catch (const vexa::EVEXAServiceException& e) {
        EXPECT_STREQ(e.what(), "X not available");
    }
}

TEST(ServicesTools, EncryptStringUsesSha256OfTheKey) {
    const std::string plain = "Geheimnis äöü 123";
    std::string cipher = TVEXA_Services_Tools::EncryptString(plain, "key one");
    EXPECT_NE(cipher, plain);
    EXPECT_EQ(TVEXA_Services_Tools::DecryptString(cipher, "key one"), plain);
    EXPECT_NE(TVEXA_Services_Tools::DecryptString(cipher, "key two"), plain);
    // Not the stored-secret encoder (SHA-1 key hash) under the same key text.
    EXPECT_NE(vexa::TRijndaelEncoder("key one").Encode(plain), cipher);
    EXPECT_EQ(TVEXA_Services_Tools::EncryptString("", "k"), "");
}

TEST(ServicesTools, ClientLockSerialisesThreads) {
    ASSERT_TRUE(TVEXA_Services_Tools::LockClient());
    ASSERT_TRUE(TVEXA_Services_Tools::LockClient());  // the owner may take it again
    std::atomic<bool> otherHasIt{false};
    std::thread other([&] {
        TVEXA_Services_Tools::LockClient();
        otherHasIt = true;
        TVEXA_Services_Tools::UnLockClient();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherHasIt);
    TVEXA_Services_Tools::UnLockClient();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherHasIt);  // still held once
    TVEXA_Services_Tools::UnLockClient();
    other.join();
    EXPECT_TRUE(otherHasIt);
}
