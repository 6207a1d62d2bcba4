#include <gtest/gtest.h>

#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "platform/rdp/RemoteDesktop.h"
#include "terminalscan/CappedReply.h"
#include "terminalscan/ClientFiles.h"
#include "terminalscan/LocalPaths.h"
#include "terminalscan/RemoteSession.h"
#include "tests/support/TempDir.h"
#include "tests/terminalscan/ScanTestSupport.h"
#include "tests/terminalscan/TerminalPeer.h"

namespace vexa {
namespace {

using Commands = std::vector<std::string>;

template <typename Int>
std::string le(Int v) {
    std::string bytes(sizeof(Int), '\0');
    for (std::size_t i = 0; i < sizeof(Int); ++i)
        bytes[i] = static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
    return bytes;
}

// A peer playing the user's computer, the process in its session, and the handshake
// run against a client of the given version.
class ClientSession {
  public:
    explicit ClientSession(std::int32_t version) : peer_((dir_ / "peer.sock").string()) {
        peer_.setFile("VEXATERM$VERSION", test::ScanClientVersionFile(version));
        peer_.setText("CLIENT_STATION_ID", "RDP-Tcp#3");
        peer_.setText("CLIENT_COMPUTER_NAME", "WS-07");
        peer_.setText("CLIENT_USER_NAME", "anna");
        session_.emplace((dir_ / "peer.sock").string());
        handshake_ = CheckTerminalClient(true);
        handshakeCommands_ = peer_.commands().size();
    }
    test::TerminalPeer& peer() { return peer_; }
    const test::TempDir& dir() const { return dir_; }
    bool answered() const { return handshake_; }
    // What the operations sent after the handshake.
    Commands sent() const {
        const auto all = peer_.commands();
        return Commands(all.begin() + static_cast<std::ptrdiff_t>(handshakeCommands_), all.end());
    }

  private:
    test::TempDir dir_;
    test::TerminalPeer peer_;
    std::optional<test::ScanSession> session_;
    bool handshake_ = false;
    std::size_t handshakeCommands_ = 0;
};

struct Recorder : ITerminalProgress {
    std::vector<std::string> infos;
    std::int64_t last = -1;
    void SetProgressInfo(bool on, const std::string& caption, const std::string& verb) override {
        infos.push_back(on ? caption + "/" + verb : "off");
    }
    void DoProgress(std::int64_t p, std::int64_t) override { last = p; }
};

TEST(ClientFiles, EachOperationAsksTheClientAndReadsItsReply) {
    ClientSession s(14);
    ASSERT_TRUE(s.answered());
    auto& peer = s.peer();
    peer.setFile("C:\\docs\\a.pdf", std::string(300000, 'a'));
    peer.setFile("C:\\docs\\b.pdf", "bb");
    peer.setFile("C:\\docs\\c.txt", "c");
    peer.setFileVersion("C:\\docs\\a.pdf", "2.4.1.\xe4");  // Windows-1252 on the wire
    peer.setText("CLIENTFILE_MD5", " 0CC175B9C0F1B6A831C399E269772661\r\n");
    peer.setText("CLIENT_USER_ID", "S-1-5-21-7");
    peer.setText("CLIENT_SELECTDIRECTORY", "D:\\Scans\\M\xfcller");

    EXPECT_TRUE(FileFromClientExists("C:\\docs\\a.pdf"));
    EXPECT_FALSE(FileFromClientExists("C:\\docs\\none.pdf"));
    EXPECT_EQ(FileFromClientSize("C:\\docs\\a.pdf"), 300000);
    EXPECT_EQ(FileFromClientVersion("C:\\docs\\a.pdf"), "2.4.1.ä");
    EXPECT_EQ(FileFromClientVersion("C:\\docs\\b.pdf"), "");
    EXPECT_EQ(FileFromClientMD5("C:\\docs\\a.pdf"), "0CC175B9C0F1B6A831C399E269772661");
    EXPECT_EQ(ClientUSER_ID(), "S-1-5-21-7");
    EXPECT_EQ(ClientSTATION_ID(), "RDP-Tcp#3");
    EXPECT_EQ(ClientUSER_NAME(), "anna");
    EXPECT_EQ(ClientCOMPUTER_NAME(), "WS-07");

    std::string directory = "D:\\";
    EXPECT_TRUE(DirectoryFromClientSelect(directory));
    EXPECT_EQ(directory, "D:\\Scans\\Müller");

    const auto list = FileListFromClient("C:\\docs\\*.pdf");
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->Items(), (Commands{"C:\\docs\\a.pdf", "C:\\docs\\b.pdf"}));
    EXPECT_FALSE(FileListFromClient("C:\\docs\\*.doc").has_value());  // nothing came

    EXPECT_TRUE(FileFromClientRun("C:\\tools\\setup.exe", true));
    EXPECT_TRUE(FileFromClientRun("C:\\tools\\viewer.exe", false));
    EXPECT_TRUE(FileFromClientDelete("C:\\docs\\b.pdf"));
    EXPECT_FALSE(FileFromClientExists("C:\\docs\\b.pdf"));

    EXPECT_EQ(peer.runs(), (std::vector<std::pair<std::string, int>>{{"C:\\tools\\setup.exe", 1},
                                                                     {"C:\\tools\\viewer.exe", 2}}));
    for (const char* oneRecord : {"CLIENTFILE_DELETE", "CLIENTFILE_EXECUTE"})
        EXPECT_EQ(peer.blockSize(oneRecord), 1024);
    for (const char* query :
         {"CLIENTFILE_EXISTS", "CLIENTFILE_SIZE", "CLIENTFILE_VERSION", "CLIENTFILES_SELECT"})
        EXPECT_EQ(peer.blockSize(query), 262144);
    const Commands expected{"CLIENTFILE_EXISTS C:\\docs\\a.pdf",
                            "CLIENTFILE_EXISTS C:\\docs\\none.pdf",
                            "CLIENTFILE_SIZE C:\\docs\\a.pdf",
                            "CLIENTFILE_VERSION C:\\docs\\a.pdf",
                            "CLIENTFILE_VERSION C:\\docs\\b.pdf",
                            "CLIENTFILE_MD5 C:\\docs\\a.pdf",
                            "CLIENT_USER_ID",
                            "CLIENT_STATION_ID",
                            "CLIENT_USER_NAME",
                            "CLIENT_COMPUTER_NAME",
                            "CLIENT_SELECTDIRECTORY D:\\",
                            "CLIENTFILES_SELECT C:\\docs\\*.pdf",
                            "CLIENTFILES_SELECT C:\\docs\\*.doc",
                            "CLIENTFILE_EXECUTE C:\\tools\\setup.exe",
                            "CLIENTFILE_EXECUTE C:\\tools\\viewer.exe",
                            "CLIENTFILE_DELETE C:\\docs\\b.pdf",
                            "CLIENTFILE_EXISTS C:\\docs\\b.pdf"};
    EXPECT_EQ(s.sent(), expected);
    EXPECT_EQ(peer.connections(), 1);  // every exchange reused the held channel

    // An empty choice leaves the directory as it was.
    peer.setText("CLIENT_SELECTDIRECTORY", " \r\n");
    EXPECT_FALSE(DirectoryFromClientSelect(directory));
    EXPECT_EQ(directory, "D:\\Scans\\Müller");
}

TEST(ClientFiles, BelowItsVersionAnOperationSendsNothingAndGivesItsEmptyResult) {
    struct Operation {
        std::int32_t minimum;
        const char* name;
        std::function<std::string()> run;  // the result as text
    };
    const std::vector<Operation> operations{
        {3, "exists", [] { return std::to_string(FileFromClientExists("C:\\a")); }},
        {3, "size", [] { return std::to_string(FileFromClientSize("C:\\a")); }},
        {3, "version", [] { return FileFromClientVersion("C:\\a"); }},
        {3, "delete", [] { return std::to_string(FileFromClientDelete("C:\\a")); }},
        {3, "run", [] { return std::to_string(FileFromClientRun("C:\\a", true)); }},
        {10, "md5", [] { return FileFromClientMD5("C:\\a"); }},
        {10, "user id", [] { return ClientUSER_ID(); }},
        {10, "computer", [] { return ClientCOMPUTER_NAME(); }},
        {10, "directory",
         [] {
             std::string d = "D:\\start";
             return std::to_string(DirectoryFromClientSelect(d)) + d;
         }},
        {14, "list", [] { return std::string(FileListFromClient("*").has_value() ? "list" : ""); }},
    };
    const std::map<std::string, std::string> empty{
        {"exists", "0"}, {"size", "0"}, {"delete", "0"}, {"run", "0"}, {"directory", "0D:\\start"}};
    for (const std::int32_t version : {2, 9, 13}) {
        ClientSession s(version);
        ASSERT_TRUE(s.answered());
        s.peer().setFile("C:\\a", "abc");
        for (const auto& op : operations) {
            if (op.minimum <= version) continue;
            const auto it = empty.find(op.name);
            EXPECT_EQ(op.run(), it == empty.end() ? "" : it->second) << op.name << " at version " << version;
        }
        EXPECT_EQ(s.sent(), Commands{}) << "version " << version;
    }
}

TEST(ClientFiles, MalformedRepliesAreBoundedNotTrusted) {
    ClientSession s(14);
    ASSERT_TRUE(s.answered());
    auto& peer = s.peer();
    struct Case {
        const char* command;
        std::string reply;
        std::function<std::string()> run;
        std::string expected;
    };
    const auto exists = [] { return std::to_string(FileFromClientExists("C:\\a")); };
    const auto size = [] { return std::to_string(FileFromClientSize("C:\\a")); };
    const auto version = [] { return FileFromClientVersion("C:\\a"); };
    const std::vector<Case> cases{
        {"CLIENTFILE_EXISTS", "\x01\x00", exists, "0"},               // short integer
        {"CLIENTFILE_EXISTS", le<std::int32_t>(0x100), exists, "1"},  // any bit set
        {"CLIENTFILE_SIZE", le<std::int32_t>(77), size, "0"},         // 4 bytes of 8
        {"CLIENTFILE_SIZE", le<std::int64_t>(-5), size, "0"},         // no negative size
        {"CLIENTFILE_SIZE", le<std::int64_t>(5000000000LL) + "xyz", size, "5000000000"},
        {"CLIENTFILE_VERSION", "\xff" + std::string(100, 'v'), version,
         std::string(64, 'v')},  // length cut to 64
        {"CLIENTFILE_VERSION",
         "\x28"
         "1.0.0.1",
         version, "1.0.0.1"},  // length beyond the reply
        {"CLIENTFILE_VERSION", std::string("\x00", 1) + "junk", version, ""},
    };
    for (const auto& c : cases) {
        peer.setText(c.command, c.reply);
        EXPECT_EQ(c.run(), c.expected) << c.command << " " << c.reply.size() << " bytes";
    }

    // A reply far beyond what its kind can hold ends the exchange: it is not read into
    // memory, its channel is dropped and the next exchange starts afresh.
    peer.setText("CLIENTFILE_SIZE", std::string(2 << 20, 's'));
    EXPECT_THROW(FileFromClientSize("C:\\a"), ETerminalNotInstalled);
    EXPECT_FALSE(ChannelHolder().Holding());
    peer.setText("CLIENTFILES_SELECT", std::string(17 << 20, 'l'));
    EXPECT_FALSE(FileListFromClient("*").has_value());  // the list swallows it
    peer.setText("CLIENTFILES_SELECT", "x");
    EXPECT_FALSE(FileListFromClient("*").has_value());  // a single byte is no list
    peer.setText("CLIENTFILE_MD5", std::string(100000, 'm'));
    EXPECT_THROW(FileFromClientMD5("C:\\a"), ETerminalNotInstalled);
    peer.setText("CLIENTFILE_EXISTS", le<std::int32_t>(1));
    EXPECT_TRUE(FileFromClientExists("C:\\a"));
    EXPECT_EQ(peer.connections(), 4);
}

// A client that names one block of almost 2 GiB and keeps sending: the reply's pieces go
// on as they arrive, so the limit ends the exchange after a few of them, long before
// the block is whole.
TEST(ClientFiles, AHugeAnnouncedBlockIsCutOffAtTheReplyLimit) {
    test::TempDir dir;
    const std::string socket = (dir / "raw.sock").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::atomic<int> piecesSent{0};
    std::thread client([&] {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string frame;
        if (platform::rdp::readFrame(fd, frame, 2000) && platform::rdp::readFrame(fd, frame, 2000)) {
            TTerminalChannelRecord reply;
            reply.SetCommand("CLIENTFILE_EXISTS");
            reply.SetSize(2000000000);
            reply.SetBlockSize(2000000000);
            reply.SetBlockCount(1);
            platform::rdp::writeFrame(fd,
                                      std::string(reinterpret_cast<const char*>(reply.bytes().data()), 344));
            const std::string piece(262144, 'p');
            // Until this side hangs up (a full socket buffer times the write out too).
            while (piecesSent < 8000 && platform::rdp::writeFrame(fd, piece)) ++piecesSent;
        }
        ::close(fd);
    });
    ::setenv(platform::rdp::kChannelSocketVariable, socket.c_str(), 1);
    ChannelHolder().ReNew();
    TCappedReply reply(kQueryReplyLimit);
    EXPECT_THROW(ReadStreamFromClient(reply, "C:\\a", 2000, "CLIENTFILE_EXISTS"), ETerminalNotInstalled);
    EXPECT_LE(reply.Size(), kQueryReplyLimit);
    ::unsetenv(platform::rdp::kChannelSocketVariable);
    client.join();
    ::close(listener);
    EXPECT_LT(piecesSent, 100);
}

TEST(ClientFiles, ListRepliesFollowTheirByteOrderMarkAndLineBreaks) {
    struct Case {
        std::string bytes;
        Commands lines;
    };
    const std::vector<Case> cases{
        {"a.pdf\r\nM\xfcller.pdf\r\n", {"a.pdf", "Müller.pdf"}},  // Windows-1252
        {"\xEF\xBB\xBF"
         "M\xC3\xBCller.pdf\nb",
         {"Müller.pdf", "b"}},  // UTF-8
        {std::string("\xFF\xFE"
                     "a\0\r\0\n\0\xFC\0",
                     10),
         {"a", "ü"}},                                          // UTF-16 LE
        {std::string("\xFE\xFF\0a\0\r\0b\0", 9), {"a", "b"}},  // UTF-16 BE, odd byte dropped
        {"one\rtwo\n\nfour", {"one", "two", "", "four"}},
        {std::string("x.pdf\r\n\0\0\0padding", 16), {"x.pdf"}},  // a NUL ends the text
    };
    for (const auto& c : cases) EXPECT_EQ(ClientListFromBytes(c.bytes).Items(), c.lines) << c.bytes;
}

TEST(ClientFiles, CopyToTheClientWithAndWithoutDeletingTheOldFileFirst) {
    ClientSession s(14);
    ASSERT_TRUE(s.answered());
    auto& peer = s.peer();
    const std::string content(400000, 'r');
    test::writeFile(s.dir() / "report.pdf", content);
    ::setenv("VEXA_TEST_OUTBOX", s.dir().path().c_str(), 1);
    const std::string local = "%VEXA_TEST_OUTBOX%/report.pdf";
    const std::string remote = "C:\\out\\report.pdf";

    struct Case {
        bool deleteIfExists;
        bool existsThere;
        Commands sent;
    };
    const std::vector<Case> cases{
        {true, false, {"CLIENTFILE_EXISTS " + remote, "LOAD_SERVER_FILE " + remote}},
        {false, true, {"LOAD_SERVER_FILE " + remote}},
        {true,
         true,
         {"CLIENTFILE_EXISTS " + remote, "CLIENTFILE_DELETE " + remote, "LOAD_SERVER_FILE " + remote}},
    };
    for (const auto& c : cases) {
        const std::size_t before = peer.commands().size();
        if (c.existsThere) peer.setFile(remote, "old");
        Recorder progress;
        EXPECT_TRUE(CopyFileFromServerToClient(remote, local, c.deleteIfExists, &progress));
        // The peer takes the upload in its own time once the frames are through (slow under
        // the sanitizers on a loaded machine; the wait ends as soon as it is there).
        for (int i = 0;
             i < 3000 && (peer.commands().size() < before + c.sent.size() || peer.file(remote) != content);
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto all = peer.commands();
        EXPECT_EQ(Commands(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.sent)
            << c.deleteIfExists << c.existsThere;
        EXPECT_EQ(peer.file(remote), content);
        EXPECT_EQ(progress.infos, (Commands{"Datei zum Client/geschrieben", "off"}));
        EXPECT_GT(progress.last, 0);
    }

    // A client whose existence check fails still gets the file: that step is skipped.
    peer.setText("CLIENTFILE_EXISTS", std::string(100000, 'e'));
    const auto before = peer.commands().size();
    EXPECT_TRUE(CopyFileFromServerToClient(remote, local, true));
    for (int i = 0; i < 3000 && peer.commands().size() < before + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(peer.commands().back(), "LOAD_SERVER_FILE " + remote);

    // No local file: false, and the channel is not even opened.
    const auto sent = peer.commands().size();
    const int connections = peer.connections();
    EXPECT_FALSE(CopyFileFromServerToClient(remote, "%VEXA_TEST_OUTBOX%/missing.pdf", true));
    EXPECT_FALSE(CopyFileFromServerToClient(remote, s.dir().path().string(), false));  // a folder is no file
    EXPECT_EQ(peer.commands().size(), sent);
    EXPECT_EQ(peer.connections(), connections);

    // The way back expands the local name too.
    EXPECT_TRUE(CopyFileFromClientToServer(remote, "%VEXA_TEST_OUTBOX%/back/report.pdf"));
    EXPECT_EQ(test::readFile(s.dir().path() / "back" / "report.pdf"), content);
    ::unsetenv("VEXA_TEST_OUTBOX");
}

TEST(LocalPaths, ExpandEnvVarsKeepsTheTextWhenNothingComesOut) {
    ::setenv("VEXA_TEST_ROOT", "/srv/vexa", 1);
    ::setenv("VEXA_TEST_EMPTY", "", 1);
    ::unsetenv("VEXA_TEST_UNSET");
    const std::vector<std::pair<std::string, std::string>> cases{
        {"%VEXA_TEST_ROOT%/scan/in.pdf", "/srv/vexa/scan/in.pdf"},
        {"/plain/path.pdf", "/plain/path.pdf"},
        {"%VEXA_TEST_UNSET%/x", "%VEXA_TEST_UNSET%/x"},
        {"%VEXA_TEST_EMPTY%", "%VEXA_TEST_EMPTY%"},  // expands to nothing: unchanged
        {"%VEXA_TEST_EMPTY%/x", "/x"},
        {"", ""},
    };
    for (const auto& [text, expanded] : cases) EXPECT_EQ(ExpandEnvVars(text), expanded) << text;
    ::unsetenv("VEXA_TEST_ROOT");
    ::unsetenv("VEXA_TEST_EMPTY");
}

TEST(LocalPaths, ClientTempFileNamesAreNewFilesInTheTempFolder) {
    test::TempDir dir;
    const char* old = std::getenv("TMP");
    const std::string saved = old ? old : "";
    ::setenv("TMP", dir.path().c_str(), 1);
    const std::string a = MakeClientTempFileName(".JPGSET");
    const std::string b = MakeClientTempFileName(".JPGSET");
    if (old)
        ::setenv("TMP", saved.c_str(), 1);
    else
        ::unsetenv("TMP");

    EXPECT_NE(a, b);
    for (const auto& name : {a, b}) {
        const std::filesystem::path p(name);
        EXPECT_EQ(p.parent_path(), dir.path());
        EXPECT_EQ(p.filename().string().rfind("VEXA_TERM$TMP", 0), 0u) << name;
        EXPECT_EQ(p.extension(), ".JPGSET");
        EXPECT_TRUE(std::filesystem::is_regular_file(p));
    }
    // Only the two files: the "TMP" names they were made under are gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

}  // namespace
}  // namespace vexa
