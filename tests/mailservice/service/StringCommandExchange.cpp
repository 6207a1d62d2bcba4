/*
 * Plays the client side of one command on a fresh local connection: signature, command code, then
 * the string argument. The first two must each be answered with rcOK before the next is sent;
 * otherwise the default reply with code 0 is returned.
 */
#include "tests/mailservice/service/StringCommandExchange.h"

#include "framework/net/ComSignature.h"
#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"

namespace vexa::test {

CommandReply exchangeStringCommand(std::uint16_t aPort, std::int64_t aCommand, const std::string& aArgument,
                                   std::chrono::milliseconds aReadTimeout) {
    auto connection = TTcpConnection::Connect("127.0.0.1", aPort, std::chrono::seconds(2));
    connection->SetReadTimeout(aReadTimeout);
    TFrameIO io(*connection);
    std::string echo;
    io.WriteSignature("e2e");
    if (io.ReadCode(echo) != rcOK) return {};
    io.WriteCode(aCommand, "e2e");
    if (io.ReadCode(echo) != rcOK) return {};
    io.WriteString(aArgument);
    CommandReply r;
    r.code = io.ReadCode(echo);
    // Only these two codes have a payload read after them.
    if (r.code == rcResult)
        r.flag = io.ReadBoolean();
    else if (r.code == rcException)
        r.message = io.ReadString();
    return r;
}

}  // namespace vexa::test
