#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "framework/db/IBDatabase.h"
#include "framework/firebird/VEXAServerLibrary.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

const char* const kRealClient = "libfbclient.so.2";
const char* const kNotFoundText =
    " not found in the path. Please install InterBase to use this functionality";

TEST(VEXAServerLibrary, RealClientLoadsAsVersion63WithoutNewerGroups) {
    TVEXAServerLibrary lib(kRealClient);
    EXPECT_EQ(lib.IBLibraryHModule(), nullptr);
    // Asking for the version loads first.
    EXPECT_EQ(lib.GetIBClientVersion(), 63000);
    EXPECT_NE(lib.IBLibraryHModule(), nullptr);
    EXPECT_NE(lib.EntryPoint("isc_attach_database"), nullptr);
    EXPECT_NE(lib.EntryPoint("isc_rollback_retaining"), nullptr);
    EXPECT_NE(lib.EntryPoint("isc_get_client_version"), nullptr);
    for (const char* name : {"isc_array_gen_sdl2", "isc_blob_set_desc2", "isc_start_savepoint",
                             "isc_dsql_batch_execute", "isc_dsql_batch_execute_immed"})
        EXPECT_EQ(lib.EntryPoint(name), nullptr) << name;
    // Entry points below 7.0 are not stubs: they refuse with the client error.
    EXPECT_THROW(lib.isc_dsql_batch_execute(), EIBClientError);
    EXPECT_EQ(lib.isc_get_client_major_version(), 6);

    lib.FreeIBLibrary();
    EXPECT_EQ(lib.IBLibraryHModule(), nullptr);
    EXPECT_THROW(lib.isc_get_client_major_version(), EIBClientError);  // never calls unloaded code
    EXPECT_TRUE(lib.TryIBLoad());
}

// The client takes the names as variable arguments: only the counted ones go into the
// buffer (version byte, then per name its length, the name and a 4-byte count).
TEST(VEXAServerLibrary, EventBlockCarriesTheCountedNames) {
    TVEXAServerLibrary lib(kRealClient);
    lib.CheckIBLoaded();
    ISC_UCHAR* events = nullptr;
    ISC_UCHAR* results = nullptr;
    EXPECT_EQ(lib.isc_event_block_names(&events, &results, {"A", "BC"}), 1 + (1 + 1 + 4) + (1 + 2 + 4));
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(events) + 2, 1), "A");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(events) + 8, 2), "BC");
    lib.isc_free(reinterpret_cast<ISC_SCHAR*>(events));
    lib.isc_free(reinterpret_cast<ISC_SCHAR*>(results));
}

TEST(VEXAServerLibrary, VersionThresholdsPickTheGroups) {
    struct Case {
        IBClientVersion version;
        bool c, d, e, stubs;
    };
    const Case cases[] = {
        {30000, false, false, false, false}, {63000, false, false, false, false}, {69999, false, false, false, false},
        {70000, true, false, false, true},   {71000, true, true, false, true},    {75000, true, true, false, true},
        {79999, true, true, false, true},    {80000, true, true, true, false},
    };
    for (const auto& c : cases) {
        const auto g = TVEXAServerLibrary::GroupsForVersion(c.version);
        EXPECT_EQ(g.groupC, c.c) << c.version;
        EXPECT_EQ(g.groupD, c.d) << c.version;
        EXPECT_EQ(g.groupE, c.e) << c.version;
        EXPECT_EQ(g.groupEStubs, c.stubs) << c.version;
    }
}

TEST(VEXAServerLibrary, MissingLibraryRaisesTheClientErrorAndIsTriedAgain) {
    test::TempDir dir("vexa-fblib");
    const std::string path = (dir.path() / "libfbclient-copy.so").string();
    TVEXAServerLibrary lib(path);
    EXPECT_FALSE(lib.TryIBLoad());
    try {
        lib.CheckIBLoaded();
        FAIL() << "no error";
    } catch (const EIBClientError& e) {
        EXPECT_EQ(e.message(), "InterBase library " + path + kNotFoundText);
        EXPECT_EQ(e.SQLCode(), 1);
    }
    // The library appears: the next attempt loads it.
    std::filesystem::copy_file("/usr/lib/x86_64-linux-gnu/libfbclient.so.2", path);
    EXPECT_TRUE(lib.TryIBLoad());
    EXPECT_EQ(lib.GetIBClientVersion(), 63000);
}

TEST(VEXAServerLibrary, LibraryWithoutARequiredEntryPointFailsCleanlyEveryTime) {
    TVEXAServerLibrary lib("libz.so.1");
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            lib.TryIBLoad();
            FAIL() << "no error";
        } catch (const EIBOSError& e) {
            EXPECT_EQ(e.ErrorCode(), 127);
            EXPECT_EQ(e.message().rfind("Systemfehler.  Code: 127.\r\n", 0), 0u) << e.message();
            EXPECT_NE(e.message().find("BLOB_get"), std::string::npos) << e.message();
        }
        EXPECT_EQ(lib.IBLibraryHModule(), nullptr);
        EXPECT_EQ(lib.EntryPoint("BLOB_get"), nullptr);
    }
    EXPECT_THROW(lib.CheckIBLoaded(), EIBOSError);
}

TEST(VEXAServerLibrary, ConcurrentFirstLoadsAllSeeACompleteLibrary) {
    TVEXAServerLibrary lib(kRealClient);
    std::vector<std::thread> threads;
    std::vector<IBClientVersion> versions(8, 0);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            lib.CheckIBLoaded();
            versions[static_cast<std::size_t>(i)] = lib.isc_get_client_major_version() * 10000;
        });
    for (auto& t : threads) t.join();
    for (auto v : versions) EXPECT_EQ(v, 60000);
}

TEST(VEXAServerLibrary, EnvironmentNamesTheLibraryFile) {
    ::setenv("VEXA_FBCLIENT_LIBRARY", "libz.so.1", 1);
    TVEXAServerLibrary lib;
    ::unsetenv("VEXA_FBCLIENT_LIBRARY");
    EXPECT_EQ(lib.LibraryName(), "libz.so.1");
    EXPECT_THROW(lib.CheckIBLoaded(), EIBOSError);
    TVEXAServerLibrary standard;
    EXPECT_EQ(standard.LibraryName(), "libfbclient.so.2");
}

TEST(VEXAServerLibrary, ServerTypeSelectionLoadsTheRegisteredBinding) {
    RegisterVEXAServerLibrary();
    EXPECT_FALSE(RegisterGDSLibrary(kVEXAServerTypeName, std::make_shared<TVEXAServerLibrary>()));
    EXPECT_EQ(FindGDSLibrary(kVEXAServerTypeName), TVEXAServerLibrary::Instance());
    TIBDatabase db;
    EXPECT_THROW(db.SetServerType("NoSuchServer"), EIBClientError);
    EXPECT_EQ(db.ServerType(), "");
    db.SetServerType(kVEXAServerTypeName);
    EXPECT_EQ(db.ServerType(), kVEXAServerTypeName);
    EXPECT_NE(TVEXAServerLibrary::Instance()->IBLibraryHModule(), nullptr);
}

}  // namespace
}  // namespace vexa
