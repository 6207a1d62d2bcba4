// The key that tells two connections on one database apart from two databases, against
// what the Firebird client itself opens for the same values: equal keys must be one file
// to the attach, and a name the attach reads as another file (or cannot open) must not
// share the key of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "framework/db/DatabaseHelper.h"
#include "framework/db/TransactionHelper.h"
#include "mailservice/workers/ServedDatabaseKey.h"
#include "tests/support/FirebirdDatabase.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/TempDir.h"

namespace vexa {
namespace {

struct Name {
    std::string server, file;
};

// The file the engine opened for the name (as it reports it), or nothing when the attach
// fails.
std::optional<std::string> openedFile(const Name& aName, const std::string& aPassword = {}) {
    TIBDatabase db;
    db.SetServerType("VEXAServer");
    db.SetLoginPrompt(false);
    db.SetDatabaseName(TIBDatabase::DatabaseNameFor(aName.server, aName.file));
    db.Params() = {"user_name=SYSDBA", "password=" + aPassword};
    try {
        db.Open();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    auto t = TDatabaseHelper::NewTransaction(db, true);
    const std::string file = t->SelectValue("SELECT MON$DATABASE_NAME FROM MON$DATABASE").AsString();
    t->Commit();
    db.Close();
    return file;
}

// Each row's key equals the plain name's key exactly when the attach opens the plain
// name's file with it.
void expectKeyFollowsAttach(const Name& aPlain, const std::vector<Name>& aRows, const std::string& aPassword = {}) {
    const auto plainFile = openedFile(aPlain, aPassword);
    ASSERT_TRUE(plainFile) << aPlain.server << ":" << aPlain.file;
    const std::string plainKey = ServedDatabaseKey(aPlain.server, aPlain.file);
    for (const Name& row : aRows) {
        const bool sameFile = openedFile(row, aPassword) == plainFile;
        const bool sameKey = ServedDatabaseKey(row.server, row.file) == plainKey;
        EXPECT_EQ(sameKey, sameFile) << "[" << row.server << "] [" << row.file << "] key "
                                     << ServedDatabaseKey(row.server, row.file) << " against " << plainKey;
    }
}

TEST(ServedDatabaseKey, FilesOfTheEmbeddedEngineAreOneDatabaseExactlyWhenTheAttachOpensOneFile) {
    test::FirebirdTestDatabase database(false);
    const std::string file = database.name();
    const std::string folder = database.folder().string();
    const std::string leaf = database.path().filename().string();
    std::filesystem::create_directory(database.folder() / "sub");
    // "<folder>/away/../vexa.fdb" is a copy in the folder above the link's target; a link
    // to the file is the file.
    test::TempDir elsewhere("vexa-key");
    std::filesystem::create_directory(elsewhere.path() / "sub");
    std::filesystem::copy_file(database.path(), elsewhere.path() / leaf);
    std::filesystem::create_directory_symlink(elsewhere.path() / "sub", database.folder() / "away");
    std::filesystem::create_symlink(database.path(), database.folder() / "alias.fdb");
    expectKeyFollowsAttach({"", file},
                           {
                               {"", file + " "},                       // blanks around the whole name are dropped
                               {"", "  " + file + "  "},
                               {"", folder + "/./" + leaf},            // one file however the path is spelt
                               {"", "/" + file},
                               {"", folder + "//" + leaf},
                               {"", folder + "/sub/../" + leaf},
                               {"", folder + "/away/../" + leaf},     // the copy
                               {"", folder + "/alias.fdb"},
                               {"", std::filesystem::relative(file).string()},  // from the working folder
                               {" ", file},                            // another host, " "
                               {" ", file + " "},
                               {"", file + "\t"},                      // a tab stays: another file
                               {"", folder + "/" + leaf + ".other"},
                           });
}

TEST(ServedDatabaseKey, NamesThroughAServerAreOneDatabaseExactlyWhenTheAttachOpensOneFile) {
    test::FirebirdTestDatabase database(false);
    const std::string file = database.name();
    const std::string folder = database.folder().string();
    const std::string leaf = database.path().filename().string();
    test::TempDir elsewhere("vexa-key");
    std::filesystem::create_directory(elsewhere.path() / "sub");
    std::filesystem::copy_file(database.path(), elsewhere.path() / leaf);
    std::filesystem::create_directory_symlink(elsewhere.path() / "sub", database.folder() / "away");
    std::filesystem::create_symlink(database.path(), database.folder() / "alias.fdb");
    test::FirebirdServer server;
    const std::string host = server.server();  // "127.0.0.1/PORT"
    expectKeyFollowsAttach({host, file},
                           {
                               {host, " " + file},               // the server drops the path's blanks
                               {host, file + " "},
                               {" " + host, file},               // and the client those around the name
                               {host, folder + "/./" + leaf},
                               {host, folder + "/away/../" + leaf},  // the server resolves links as well
                               {host, folder + "/alias.fdb"},
                               {"", host + ":" + file},          // the server given in the file's value
                               {host + " ", file},               // a port with a blank is another service
                               {host, folder + "/" + leaf + ".other"},
                           },
                           server.sysdbaPassword());
    // A name with no file names no database; the server's case does not count.
    EXPECT_EQ(ServedDatabaseKey(host, "  "), "");
    EXPECT_EQ(ServedDatabaseKey("", ""), "");
    EXPECT_EQ(ServedDatabaseKey("DbHost", "/d/app.fdb"), ServedDatabaseKey("dbhost", "/d/app.fdb"));
    EXPECT_NE(ServedDatabaseKey("dbhost", "/d/app.fdb"), ServedDatabaseKey("", "/d/app.fdb"));
}

// A file not there yet, named through a link to its folder, has the key it gets once it
// is there: a database restored or put back starts no second worker beside the first.
TEST(ServedDatabaseKey, AFileKeepsItsKeyWhenItAppearsInALinkedFolder) {
    test::TempDir dir("vexa-key");
    std::filesystem::create_directory(dir.path() / "real");
    std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
    const std::string linked = (dir.path() / "link" / "app.fdb").string();
    const std::string real = (dir.path() / "real" / "app.fdb").string();
    const std::string before = ServedDatabaseKey("", linked);
    std::ofstream(real).put('x');
    EXPECT_EQ(ServedDatabaseKey("", linked), before);
    EXPECT_EQ(before, ServedDatabaseKey("", real));
    EXPECT_EQ(ServedDatabaseKey("127.0.0.1/3050", linked), ServedDatabaseKey("127.0.0.1/3050", real));
    // Another machine's links are its own.
    EXPECT_NE(ServedDatabaseKey("dbhost", linked), ServedDatabaseKey("dbhost", real));
}

}  // namespace
}  // namespace vexa
