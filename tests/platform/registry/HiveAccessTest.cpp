// Who may read and write the hives: the modes of their folders and files, and a user
// who may read a hive but not write it.
#include <grp.h>
#include <sqlite3.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/registry/HiveFileModes.h"
#include "platform/registry/Registry.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PassableFolders.h"
#include "tests/support/Sandbox.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempDir.h"

using namespace vexa::platform;
namespace fs = std::filesystem;

namespace {

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 07777 + 1;  // no such file: never a valid mode
    return st.st_mode & 07777;
}

void writeValue(RootKey root, const std::string& value) {
    Registry reg(root);
    ASSERT_TRUE(reg.OpenKey("\\Software\\VEXA Software\\Probe", true));
    reg.WriteString("Value", value);
}

std::string readValue(RootKey root) {
    Registry reg(root, RegAccess::ReadOnly);
    if (!reg.OpenKeyReadOnly("\\Software\\VEXA Software\\Probe")) return "<no key>";
    return reg.ReadString("Value");
}

std::string tool() {
    if (const char* dir = std::getenv("VEXA_BINARY_DIR"); dir && *dir) return std::string(dir) + "/platform/vexa-reg";
    const auto self = fs::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path().parent_path() / "platform" / "vexa-reg").string();
}

const char* const kSuffixes[] = {"", "-wal", "-shm"};

}  // namespace

TEST(HiveAccess, FoldersAndFilesFollowTheSchemeWhateverTheUmask) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        vexa::test::Sandbox sandbox;
        // Folders the layer has to make itself, below the sandbox.
        const fs::path machineDir = sandbox.root() / "state" / "registry";
        const fs::path configDir = sandbox.root() / "home-config";
        vexa::test::ScopedEnvironment env("VEXA_REGISTRY_DIR", machineDir.string());
        env.set("XDG_CONFIG_HOME", configDir.string());
        vexa::test::ScopedUmask umask(mask);

        writeValue(HKEY_LOCAL_MACHINE, "m");
        writeValue(HKEY_CURRENT_USER, "u");

        EXPECT_EQ(modeOf(machineDir.parent_path()), 02770u);
        EXPECT_EQ(modeOf(machineDir), 02770u);
        EXPECT_EQ(modeOf(configDir), 0700u);
        EXPECT_EQ(modeOf(configDir / "vexa"), 0700u);
        for (const char* suffix : kSuffixes) {
            EXPECT_EQ(modeOf(machineDir / (std::string("machine.db") + suffix)), 0660u) << suffix;
            EXPECT_EQ(modeOf(configDir / "vexa" / (std::string("user.db") + suffix)), 0600u) << suffix;
        }
        EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE), "m");
        EXPECT_EQ(readValue(HKEY_CURRENT_USER), "u");
    }
}

TEST(HiveAccess, AHiveOthersCanReadLosesThatWhenItIsNextOpenedForWriting) {
    vexa::test::Sandbox sandbox;
    struct Case {
        RootKey root;
        fs::path file;
        mode_t wanted;
    };
    const Case cases[] = {
        {HKEY_LOCAL_MACHINE, sandbox.registryDir() / "machine.db", 0660},
        {HKEY_CURRENT_USER, sandbox.root() / "config" / "vexa" / "user.db", 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        writeValue(c.root, "first");
        for (const char* suffix : kSuffixes) fs::permissions(c.file.string() + suffix, fs::perms(0644));

        // Reading changes nothing.
        EXPECT_EQ(readValue(c.root), "first");
        EXPECT_EQ(modeOf(c.file), 0644u);

        writeValue(c.root, "second");
        for (const char* suffix : kSuffixes) EXPECT_EQ(modeOf(c.file.string() + suffix), c.wanted) << suffix;
        EXPECT_EQ(readValue(c.root), "second");
    }
}

// The hive's folder is group-writable: what a member plants at a side file's name is
// never followed or waited on when the modes are narrowed, only regular files change.
TEST(HiveAccess, NarrowingTheModesFollowsNoLinkAndWaitsOnNoFifo) {
    vexa::test::TempDir dir;
    const fs::path hive = dir.path() / "machine.db";
    const fs::path outside = dir.path() / "someone-elses-file";
    for (const fs::path& f : {hive, outside}) {
        { std::ofstream(f) << "x"; }
        fs::permissions(f, fs::perms(0644));
    }
    fs::create_symlink(outside, hive.string() + "-wal");
    ASSERT_EQ(::mkfifo((hive.string() + "-shm").c_str(), 0644), 0);

    const auto start = std::chrono::steady_clock::now();
    restrictHiveFileModes(hive.string(), HiveAccessScheme::SharedWithGroup);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    EXPECT_EQ(modeOf(hive), 0660u);
    EXPECT_EQ(modeOf(outside), 0644u);
    EXPECT_EQ(modeOf(hive.string() + "-shm"), 0644u);
}

// As root, the hive is made readable for everyone; a child that has become "nobody"
// reads it through the layer and through vexa-reg, and its writes fail naming the file.
TEST(HiveAccess, AUserWhoMayOnlyReadReadsTheHiveAndCannotWriteIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as the user nobody";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody on this machine";
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    if (!fs::exists(tool())) GTEST_SKIP() << "vexa-reg not built: " << tool();

    // The writer either still holds the hive open in this process, or was another
    // process that has ended (then only the files it left are there).
    for (const bool writerInThisProcess : {true, false}) {
        SCOPED_TRACE(writerInThisProcess ? "writer open in this process" : "writer process ended");
        vexa::test::Sandbox sandbox;
        const fs::path file = sandbox.registryDir() / "machine.db";
        const std::string key = "HKLM\\Software\\VEXA Software\\Probe";
        if (writerInThisProcess) {
            writeValue(HKEY_LOCAL_MACHINE, "secret-free");
        } else {
            const auto added = vexa::test::runCommand({tool(), "add", key, "/v", "Value", "/d", "secret-free", "/f"});
            ASSERT_EQ(added.exitCode, 0) << added.output;
        }
        fs::permissions(sandbox.root(), fs::perms(0755));
        fs::permissions(sandbox.registryDir(), fs::perms(0755));
        for (const char* suffix : kSuffixes) fs::permissions(file.string() + suffix, fs::perms(0644));

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(10);
            try {
                if (readValue(HKEY_LOCAL_MACHINE) != "secret-free") ::_exit(11);
                Registry reg(HKEY_LOCAL_MACHINE);
                if (!reg.OpenKey("\\Software\\VEXA Software\\Probe", false)) ::_exit(12);
                try {
                    reg.WriteString("Value", "changed");
                } catch (const ERegistryHiveException& e) {
                    const std::string text = e.what();
                    ::_exit(e.file() == file.string() && text.find(file.string()) != std::string::npos ? 0 : 13);
                }
                ::_exit(14);
            } catch (...) {
                ::_exit(15);
            }
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "10 drop rights, 11 read, 12 open key, 13 error text, 14 no error, 15 other";

        // vexa-reg from where nobody can reach it (the checkout may lie in a private folder).
        const vexa::test::PassableFile reg(tool());
        const std::string asNobody = "--reuid=" + std::to_string(uid);
        const std::string group = "--regid=" + std::to_string(gid);
        const auto query = vexa::test::runCommand(
            {"setpriv", asNobody, group, "--clear-groups", reg.path().string(), "query", key, "/v", "Value"});
        EXPECT_EQ(query.exitCode, 0) << query.output;
        EXPECT_NE(query.output.find("secret-free"), std::string::npos) << query.output;
        const auto add = vexa::test::runCommand(
            {"setpriv", asNobody, group, "--clear-groups", reg.path().string(), "add", key, "/v", "Value", "/d", "x", "/f"});
        EXPECT_EQ(add.exitCode, 1) << add.output;
        EXPECT_NE(add.output.find(file.string()), std::string::npos) << add.output;
        const auto del = vexa::test::runCommand(
            {"setpriv", asNobody, group, "--clear-groups", reg.path().string(), "delete", key, "/v", "Value", "/f"});
        EXPECT_EQ(del.exitCode, 1) << del.output;
        EXPECT_NE(del.output.find(file.string()), std::string::npos) << del.output;

        EXPECT_EQ(readValue(HKEY_LOCAL_MACHINE), "secret-free");
    }
}

namespace {

vexa::test::CommandResult queryAsNobody(const passwd& nobody, const std::string& key) {
    return vexa::test::runCommand({"setpriv", "--reuid=" + std::to_string(nobody.pw_uid),
                                   "--regid=" + std::to_string(nobody.pw_gid), "--clear-groups", tool(), "query", key,
                                   "/v", "Value"});
}

}  // namespace

// Another SQLite client closed the hive last, so its "-wal" and "-shm" files are gone,
// and a reader cannot make them in the root-owned folder: it reads the checkpointed file
// all the same. With a "-wal" there but no "-shm" it cannot, and the error says what
// helps.
TEST(HiveAccess, AReaderReadsAHiveWhoseWalFilesAreGone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run vexa-reg as the user nobody";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody on this machine";
    if (!fs::exists(tool())) GTEST_SKIP() << "vexa-reg not built: " << tool();
    if (vexa::test::runCommand({"sqlite3", "-version"}).exitCode != 0) GTEST_SKIP() << "no sqlite3 shell";

    vexa::test::Sandbox sandbox;
    const fs::path file = sandbox.registryDir() / "machine.db";
    const std::string key = "HKLM\\Software\\VEXA Software\\Probe";
    const auto added = vexa::test::runCommand({tool(), "add", key, "/v", "Value", "/d", "kept in the file", "/f"});
    ASSERT_EQ(added.exitCode, 0) << added.output;
    // The shell's close is the last one: it checkpoints and removes both files.
    const auto closed = vexa::test::runCommand({"sqlite3", file.string(), "SELECT count(*) FROM vals;"});
    ASSERT_EQ(closed.exitCode, 0) << closed.output;
    ASSERT_FALSE(fs::exists(file.string() + "-wal"));
    ASSERT_FALSE(fs::exists(file.string() + "-shm"));
    fs::permissions(sandbox.root(), fs::perms(0755));
    fs::permissions(sandbox.registryDir(), fs::perms(0755));
    fs::permissions(file, fs::perms(0644));

    // Each read as nobody opens the hive anew, so both come out the same.
    for (int read = 0; read < 2; ++read) {
        const auto query = queryAsNobody(*nobody, key);
        EXPECT_EQ(query.exitCode, 0) << query.output;
        EXPECT_NE(query.output.find("kept in the file"), std::string::npos) << query.output;
    }
    EXPECT_FALSE(fs::exists(file.string() + "-wal")) << "the reader made nothing";
    EXPECT_FALSE(fs::exists(file.string() + "-shm"));

    // A "-wal" without its "-shm": not read as immutable (a writer may be at work).
    vexa::test::writeFile(fs::path(file.string() + "-wal"), "");
    fs::permissions(file.string() + "-wal", fs::perms(0644));
    const auto refused = queryAsNobody(*nobody, key);
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    EXPECT_NE(refused.output.find(file.string()), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("a user who may write the hive must open it once"), std::string::npos)
        << refused.output;

    // A writer's open brings the files back; then the reader reads as before.
    fs::remove(file.string() + "-wal");
    EXPECT_EQ(vexa::test::runCommand({tool(), "query", key, "/v", "Value"}).exitCode, 0);
    for (const char* suffix : kSuffixes) fs::permissions(file.string() + suffix, fs::perms(0644));
    const auto again = queryAsNobody(*nobody, key);
    EXPECT_EQ(again.exitCode, 0) << again.output;
}

namespace {

// What a child that has become `uid` hears when it reads the probe value and when it
// writes it (through a key opened for creating, as the windows open theirs): the value
// or the error's text, one per line.
struct Heard {
    std::string read;
    std::string write;
};

// Another SQLite client that closes the hive last: it checkpoints and removes the "-wal"
// and "-shm" files. True when they are gone.
bool closeAsAnotherClient(const fs::path& file) {
    sqlite3* db = nullptr;
    const bool opened = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                        sqlite3_exec(db, "SELECT count(*) FROM vals", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return opened && !fs::exists(file.string() + "-wal") && !fs::exists(file.string() + "-shm");
}

Heard hearAs(uid_t uid, gid_t gid) {
    int out[2];
    if (::pipe(out) != 0) return {"<no pipe>", "<no pipe>"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(10);
        auto attempt = [](const std::function<std::string()>& fn) {
            try {
                return fn();
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        };
        const std::string read = attempt([] {
            Registry reg(HKEY_LOCAL_MACHINE, RegAccess::ReadOnly);
            if (!reg.OpenKeyReadOnly("\\Software\\VEXA Software\\Probe")) return std::string("<no key>");
            return "value " + reg.ReadString("Version");
        });
        const std::string write = attempt([] {
            Registry reg(HKEY_LOCAL_MACHINE);
            if (!reg.OpenKey("\\Software\\VEXA Software\\Probe", true)) return std::string("<no key>");
            reg.WriteString("Version", "changed");
            return std::string("written");
        });
        const std::string lines = read + "\n" + write + "\n";
        ::_exit(::write(out[1], lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()) ? 0 : 11);
    }
    ::close(out[1]);
    std::string lines;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) lines.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    const auto newline = lines.find('\n');
    if (newline == std::string::npos) return {"<child failed>", "<child failed>"};
    return {lines.substr(0, newline), lines.substr(newline + 1, lines.find('\n', newline + 1) - newline - 1)};
}

}  // namespace

// Each user hears the reason that is true for them: one who may not read the hive is told
// so; one who may only read it reads it and is told that it can only be read, whether its
// side files are there or not; the hint that a user who may write must open the hive once
// goes only to a reader who cannot make the missing side files; a writer hears SQLite's
// reason, with the odd side file named. One who may not enter a folder on the way to the
// hive is told that it cannot be read, naming that folder (never that a key is missing,
// nor that the file cannot be created), by the layer and by vexa-reg.
TEST(HiveAccess, EachUserHearsTheReasonThatIsTrueForThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as the user nobody";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody on this machine";
    if (!fs::exists(tool())) GTEST_SKIP() << "vexa-reg not built: " << tool();

    enum class Setup {
        Unreadable,
        ReadOnlyWithSideFiles,
        ReadOnlyWithoutSideFiles,
        ReaderWithoutShm,
        WriterWithFifoShm,
        PrivateFolder,
        FolderOfAnotherGroup,
        FolderClosedToOthers,
        PrivateOuterFolder,
    };
    struct Case {
        const char* name;
        Setup setup;
        bool asNobody;
    } cases[] = {
        {"a hive this user may not read", Setup::Unreadable, true},
        {"a hive this user may only read, with its side files", Setup::ReadOnlyWithSideFiles, true},
        {"a hive this user may only read, without its side files", Setup::ReadOnlyWithoutSideFiles, true},
        {"a reader who cannot make the missing -shm", Setup::ReaderWithoutShm, true},
        {"a writer who finds a FIFO at the -shm", Setup::WriterWithFifoShm, false},
        {"a 0700 registry folder", Setup::PrivateFolder, true},
        {"a 02770 registry folder of a group this user is not in", Setup::FolderOfAnotherGroup, true},
        {"a 0750 registry folder holding a 0640 hive", Setup::FolderClosedToOthers, true},
        {"a 0700 folder above the registry folder", Setup::PrivateOuterFolder, true},
    };
    const vexa::test::PassableFile reg(tool());
    const std::string hint = "a user who may write the hive must open it once";
    vexa::test::Sandbox sandbox;
    fs::permissions(sandbox.root(), fs::perms(0755));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path outer = sandbox.root() / ("case" + std::to_string(index++));
        const fs::path folder = outer / "registry";
        const fs::path file = folder / "machine.db";
        vexa::test::ScopedEnvironment env("VEXA_REGISTRY_DIR", folder.string());
        // Written by another process, which leaves the side files (and checkpoints at its close).
        const auto added = vexa::test::runCommand(
            {tool(), "add", "HKLM\\Software\\VEXA Software\\Probe", "/v", "Version", "/d", "1.0", "/f"});
        ASSERT_EQ(added.exitCode, 0) << added.output;
        fs::permissions(outer, fs::perms(0755));
        fs::permissions(folder, fs::perms(0755));
        for (const char* suffix : kSuffixes) fs::permissions(file.string() + suffix, fs::perms(0644));
        fs::path refused;  // the folder the user is told of
        switch (c.setup) {
            case Setup::Unreadable:
                for (const char* suffix : kSuffixes) fs::permissions(file.string() + suffix, fs::perms(0600));
                break;
            case Setup::ReadOnlyWithSideFiles: break;
            case Setup::ReadOnlyWithoutSideFiles: ASSERT_TRUE(closeAsAnotherClient(file)); break;
            case Setup::ReaderWithoutShm:
                ASSERT_TRUE(closeAsAnotherClient(file));
                vexa::test::writeFile(fs::path(file.string() + "-wal"), "");
                fs::permissions(file.string() + "-wal", fs::perms(0644));
                break;
            case Setup::WriterWithFifoShm:
                fs::remove(file.string() + "-shm");
                ASSERT_EQ(::mkfifo((file.string() + "-shm").c_str(), 0644), 0);
                break;
            case Setup::PrivateFolder:
                fs::permissions(folder, fs::perms(0700));
                refused = folder;
                break;
            case Setup::FolderOfAnotherGroup:
                ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
                ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
                for (const char* suffix : kSuffixes) fs::permissions(file.string() + suffix, fs::perms(0660));
                refused = folder;
                break;
            case Setup::FolderClosedToOthers:
                fs::permissions(folder, fs::perms(0750));
                for (const char* suffix : kSuffixes) fs::permissions(file.string() + suffix, fs::perms(0640));
                refused = folder;
                break;
            case Setup::PrivateOuterFolder:
                fs::permissions(outer, fs::perms(0700));
                ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
                refused = outer;
                break;
        }

        const Heard heard = c.asNobody ? hearAs(nobody->pw_uid, nobody->pw_gid) : hearAs(::geteuid(), ::getegid());
        const std::string named = "Registry hive file '" + file.string() + "' ";
        switch (c.setup) {
            case Setup::Unreadable:
                EXPECT_EQ(heard.read, named + "cannot be read by this user");
                EXPECT_EQ(heard.write, named + "cannot be read by this user");
                break;
            case Setup::ReadOnlyWithSideFiles:
            case Setup::ReadOnlyWithoutSideFiles:
                EXPECT_EQ(heard.read, "value 1.0");
                EXPECT_EQ(heard.write, named + "can only be read by this user: writing the value 'Version' is not possible");
                break;
            case Setup::ReaderWithoutShm:
                for (const std::string& text : {heard.read, heard.write}) {
                    EXPECT_EQ(text.rfind(named, 0), 0u) << text;
                    EXPECT_NE(text.find(hint), std::string::npos) << text;
                }
                break;
            case Setup::WriterWithFifoShm:
                for (const std::string& text : {heard.read, heard.write}) {
                    EXPECT_EQ(text.rfind(named + "failed: ", 0), 0u) << text;
                    EXPECT_NE(text.find("'" + file.string() + "-shm' is not a regular file"), std::string::npos) << text;
                    EXPECT_EQ(text.find(hint), std::string::npos) << text;
                }
                break;
            case Setup::PrivateFolder:
            case Setup::FolderOfAnotherGroup:
            case Setup::FolderClosedToOthers:
            case Setup::PrivateOuterFolder: {
                const std::string told =
                    named + "cannot be read by this user: the folder '" + refused.string() + "' may not be entered";
                EXPECT_EQ(heard.read, told);
                EXPECT_EQ(heard.write, told);
                const std::string asNobody = "--reuid=" + std::to_string(nobody->pw_uid);
                const std::string group = "--regid=" + std::to_string(nobody->pw_gid);
                for (const std::vector<std::string>& command :
                     {std::vector<std::string>{"query", "HKLM\\Software\\T"},
                      std::vector<std::string>{"add", "HKLM\\Software\\T", "/v", "V", "/d", "x", "/f"}}) {
                    std::vector<std::string> argv = {"setpriv", asNobody, group, "--clear-groups", reg.path().string()};
                    argv.insert(argv.end(), command.begin(), command.end());
                    const auto ran = vexa::test::runCommand(argv);
                    EXPECT_EQ(ran.exitCode, 1) << ran.output;
                    EXPECT_EQ(ran.output, "ERROR: " + told + "\n") << command[0];
                }
                break;
            }
        }
        // Nothing was changed, and nothing was made beside the hive by the readers.
        if (c.setup != Setup::Unreadable) {
            EXPECT_EQ(fs::exists(file.string() + "-shm"), c.setup != Setup::ReadOnlyWithoutSideFiles &&
                                                              c.setup != Setup::ReaderWithoutShm);
        }
        if (c.setup == Setup::WriterWithFifoShm) continue;
        const auto query = vexa::test::runCommand({tool(), "query", "HKLM\\Software\\VEXA Software\\Probe", "/v", "Version"});
        EXPECT_NE(query.output.find("1.0"), std::string::npos) << query.output;
    }
}
