// The mail service's command session on the wire: raw frames against the real server.
#include "framework/core/Guid.h"
#include "mailservice/command/CommandNumbers.h"
#include "tests/mailservice/command/CommandFixture.h"

using namespace vexa;
using namespace std::chrono_literals;

namespace {

std::string hex(const std::string& s) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::string readAll(TTcpConnection& c, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) got += c.ReadSome(out.data() + got, n - got);
    return out;
}

bool closedByServer(TTcpConnection& c) {
    c.SetReadTimeout(5s);
    char b;
    try {
        c.ReadSome(&b, 1);
        return false;
    } catch (const ENetworkError&) {
        return true;
    }
}

class SessionWire : public vexa::test::CommandServerFixture {};

const std::string kOK = "01 00 00 00 00 00 00 00 00 00 00 00";  // reply 1, empty echo

}  // namespace

TEST_F(SessionWire, RepliesByteForByteOnOneConnection) {
    struct Case {
        std::int64_t command;
        std::string e2e;
        std::function<void(TFrameIO&)> args;
        std::string reply;  // after the handshake's and the number's acknowledgements
    };
    const Case cases[] = {
        {cmdCheckConnection, "", {}, "03 00 00 00 00 00 00 00 00 00 00 00 01"},
        // Unknown numbers: reply 4 with the echo, nothing more read.
        {15109, "E", {}, "04 00 00 00 00 00 00 00 00 00 00 01 45"},
        {15108, "", {}, "04 00 00 00 00 00 00 00 00 00 00 00"},
        {99, "", {}, "04 00 00 00 00 00 00 00 00 00 00 00"},
        // GetCurrentState("*"): a bare integer, no flag.
        {cmdGetCurrentState, "", [](TFrameIO& io) { io.WriteString("*"); },
         "03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        // GetConnectionSettings of an unknown connection: flag 0 and the empty string.
        {cmdGetConnectionSettings, "xy", [](TFrameIO& io) { io.WriteString("{00000000-0000-0000-0000-000000000001}"); },
         "03 00 00 00 00 00 00 00 00 00 00 02 78 79 00 00 00 00 00"},
        {cmdDeleteConnectionSettings, "", [](TFrameIO& io) { io.WriteString("nowhere.fdb"); },
         "03 00 00 00 00 00 00 00 00 00 00 00 00"},
    };
    auto c = raw();
    TFrameIO io(*c);
    for (const auto& k : cases) {
        io.WriteSignature("");
        io.Flush();
        ASSERT_EQ(hex(readAll(*c, 12)), kOK);
        io.WriteCode(k.command, k.e2e);
        io.Flush();
        std::string ack = "01 00 00 00 00 00 00 00 " + hex(std::string("\0\0\0", 3) + char(k.e2e.size()) + k.e2e);
        ASSERT_EQ(hex(readAll(*c, 12 + k.e2e.size())), ack) << k.command;
        if (k.args) k.args(io);
        io.Flush();
        const std::size_t n = (k.reply.size() + 1) / 3;
        EXPECT_EQ(hex(readAll(*c, n)), k.reply) << k.command;
    }
}

TEST_F(SessionWire, ReceiveMailsGetsReply7AndTheConnectionCloses) {
    auto c = raw();
    TFrameIO io(*c);
    io.WriteSignature("");
    io.WriteCode(cmdReceiveMails, "r");
    io.WriteString(db_.name());
    io.WriteInt64(1);
    std::string echo;
    ASSERT_EQ(io.ReadCode(echo), rcOK);
    ASSERT_EQ(io.ReadCode(echo), rcOK);
    EXPECT_EQ(echo, "r");
    EXPECT_EQ(io.ReadCode(echo), rcException);
    EXPECT_EQ(echo, "r");
    EXPECT_EQ(io.ReadString(), "This function is not implemented yet!");
    EXPECT_TRUE(closedByServer(*c));
}

TEST_F(SessionWire, UnknownGuidFailsRegistrationAndAddsNothing) {
    const int before = connectionCount();
    for (const auto command : {cmdBeginRestore, cmdCheckInbox}) {
        auto c = raw();
        TFrameIO io(*c);
        const std::string guid = NewGuidText();
        io.WriteSignature("");
        io.WriteCode(command, "");
        io.WriteString(guid);
        if (command == cmdCheckInbox) io.WriteInt64(1);
        std::string echo;
        ASSERT_EQ(io.ReadCode(echo), rcOK);
        ASSERT_EQ(io.ReadCode(echo), rcOK);
        EXPECT_EQ(io.ReadCode(echo), rcException);
        EXPECT_EQ(io.ReadString(), "Database registration failed (" + guid + ")!");
        EXPECT_TRUE(closedByServer(*c));
    }
    EXPECT_EQ(connectionCount(), before);
}

TEST_F(SessionWire, BadFramesCloseTheirConnectionAndTheServerLivesOn) {
    {
        // A huge string count for the database argument.
        auto c = raw();
        TFrameIO io(*c);
        io.WriteSignature("");
        io.WriteCode(cmdBeginRestore, "");
        io.Flush();
        readAll(*c, 24);
        const std::string count("\x7F\xFF\xFF\xFF", 4);
        c->WriteAll(count.data(), count.size());
        std::string echo;
        EXPECT_EQ(io.ReadCode(echo), rcException);
        EXPECT_NE(io.ReadString().find("exceeds the limit"), std::string::npos);
        EXPECT_TRUE(closedByServer(*c));
    }
    auto client = this->client();
    EXPECT_TRUE(client->CheckConnection());
}
