#include "tests/support/FirebirdDatabase.h"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "tests/support/ChildProcess.h"

namespace vexa::test {

namespace {

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

void check(const CommandResult& r, const std::string& what) {
    if (r.exitCode != 0) throw std::runtime_error(what + " failed (" + std::to_string(r.exitCode) + "):\n" + r.output);
}

void createDatabase(const std::filesystem::path& file, bool withSchema) {
    TempDir work("vexa-fbcreate");
    const auto script = work.path() / "create.sql";
    writeFile(script, "CREATE DATABASE " + quoted(file.string()) + " USER 'SYSDBA' DEFAULT CHARACTER SET UTF8;\n");
    check(runCommand({"isql-fb", "-q", "-b", "-i", script.string()}), "isql-fb CREATE DATABASE");
    // Test databases need no durability: asynchronous writes make building the schema fast.
    check(runCommand({"gfix", "-write", "async", file.string()}), "gfix -write async");
    if (withSchema)
        check(runCommand({"isql-fb", "-q", "-b", "-user", "SYSDBA", "-i", firebirdSchemaFile().string(), file.string()}),
              "isql-fb db/schema.sql");
}

// The folder of the shared templates: $VEXA_TEST_CACHE_DIR when set, else "test-cache"
// beside the test program (in the build folder); empty when neither can be found.
std::filesystem::path templateCacheDir() {
    if (const char* env = std::getenv("VEXA_TEST_CACHE_DIR"); env && *env) return env;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path() / "test-cache";
}

// The template made from the current schema text, kept in the cache folder and named
// by the schema's hash, so that the test processes share it. ctest runs many of them
// at once: each that finds none makes one under a name of its own and renames it into
// place (atomic, so a template is only ever seen complete; the last rename wins and
// readers that opened an earlier one keep reading it whole). Where the cache folder
// cannot be written, each process makes its own.
std::filesystem::path makeTemplate(TempDir& scratch) {
    const std::string schema = readFile(firebirdSchemaFile());
    if (schema.empty()) throw std::runtime_error("cannot read " + firebirdSchemaFile().string());
    const auto cacheDir = templateCacheDir();
    std::error_code ec;
    if (!cacheDir.empty()) std::filesystem::create_directories(cacheDir, ec);
    if (ec || cacheDir.empty()) {
        const auto file = scratch.path() / "template.fdb";
        createDatabase(file, true);
        return file;
    }
    const auto file = cacheDir / ("schema-" + std::to_string(std::hash<std::string>{}(schema)) + ".fdb");
    if (std::filesystem::exists(file)) return file;
    const auto made = scratch.path() / "template.fdb";
    createDatabase(made, true);
    // The staged copy sits in the cache folder (rename stays on one file system); its
    // name is unique to this process.
    const auto staged = cacheDir / (file.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
    std::filesystem::copy_file(made, staged, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(staged, file);
    return file;
}

const std::filesystem::path& schemaTemplate() {
    static TempDir scratch("vexa-fbtemplate");
    static std::once_flag once;
    static std::filesystem::path file;
    std::call_once(once, [] { file = makeTemplate(scratch); });
    return file;
}

}  // namespace

std::filesystem::path firebirdSchemaFile() {
    return std::filesystem::path(VEXA_TEST_SUPPORT_DIR) / ".." / ".." / "db" / "schema.sql";
}

std::string runIsql(const std::string& databaseName, const std::string& script, const std::string& user,
                    const std::string& password) {
    TempDir work("vexa-isql");
    const auto file = work.path() / "script.sql";
    writeFile(file, script);
    std::vector<std::string> argv = {"isql-fb", "-q", "-b", "-user", user};
    if (!password.empty()) {
        argv.push_back("-password");
        argv.push_back(password);
    }
    argv.push_back("-i");
    argv.push_back(file.string());
    argv.push_back(databaseName);
    const CommandResult r = runCommand(argv);
    check(r, "isql-fb");
    return r.output;
}

FirebirdTestDatabase::FirebirdTestDatabase(bool withSchema) : dir_("vexa-fbdb"), file_(dir_.path() / "vexa.fdb") {
    if (withSchema)
        std::filesystem::copy_file(schemaTemplate(), file_);
    else
        createDatabase(file_, false);
}

std::string FirebirdTestDatabase::isql(const std::string& script) const { return runIsql(name(), script); }

}  // namespace vexa::test
