#pragma once
#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace vexa::test {

// The schema script of the application's database objects (db/schema.sql).
std::filesystem::path firebirdSchemaFile();

// A fresh Firebird database in a folder of its own, removed with it. With the schema
// it is a copy of a template made from db/schema.sql with isql-fb (writes asynchronous,
// so making it takes a fraction of a second) and shared by the test processes through
// a cache folder ($VEXA_TEST_CACHE_DIR, else "test-cache" beside the test program);
// without it an empty UTF8 database. Tests open it through the embedded engine by
// its bare path, as SYSDBA (embedded access needs no password).
class FirebirdTestDatabase {
public:
    explicit FirebirdTestDatabase(bool withSchema = true);
    FirebirdTestDatabase(const FirebirdTestDatabase&) = delete;
    FirebirdTestDatabase& operator=(const FirebirdTestDatabase&) = delete;

    const std::filesystem::path& path() const { return file_; }
    std::string name() const { return file_.string(); }
    const std::filesystem::path& folder() const { return dir_.path(); }

    // Runs an isql-fb script on the database (embedded) and returns its output;
    // throws std::runtime_error with the output when a statement fails.
    std::string isql(const std::string& script) const;

    static constexpr const char* kUser = "SYSDBA";

private:
    TempDir dir_;
    std::filesystem::path file_;
};

// Runs an isql-fb script file or text on a database name; throws on failure.
std::string runIsql(const std::string& databaseName, const std::string& script, const std::string& user = "SYSDBA",
                    const std::string& password = {});

}  // namespace vexa::test
