// The vexa_mail_service program given connection XML over its command port: text inside
// the program is UTF-8, so a document whose bytes are no UTF-8 is refused with reply 7
// naming the offset and nothing is stored, while a character reference is stored as the
// character.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "framework/core/Guid.h"
#include "framework/net/ComSignature.h"
#include "framework/net/FrameIO.h"
#include "framework/net/TcpConnection.h"
#include "mailservice/command/CommandNumbers.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/CommonSettingsInterface.h"
#include "mailservice/settings/ConnectionsList.h"
#include "platform/registry/Registry.h"
#include "tests/mailservice/service/ServiceSandbox.h"
#include "tests/mailservice/service/StringCommandExchange.h"
#include "tests/support/Net.h"

namespace vexa {
namespace {

using namespace std::chrono_literals;

using Reply = test::CommandReply;

Reply exchange(std::uint16_t aPort, std::int64_t aCommand, const std::string& aArgument) {
    return test::exchangeStringCommand(aPort, aCommand, aArgument, 30s);
}

// The connection name as its registry value holds it; empty when there is no such key.
std::string storedName(const TGUID& aGUID) {
    platform::Registry reg(platform::HKEY_LOCAL_MACHINE, platform::RegAccess::ReadOnly);
    if (!reg.OpenKeyReadOnly("\\Software\\VEXA Software\\MailService\\Connections\\" + GuidToString(aGUID)))
        return {};
    return reg.ReadString("ConnectionName");
}

TEST(ConnectionXmlBytes, NoUtf8IsRefusedNamingTheOffsetAndACharacterReferenceIsStored) {
    test::ServiceSandbox box;
    const std::uint16_t port = test::freePort();
    {
        auto settings = MailService_Common_Settings(false);
        settings->SetRemoteServicePort(port);
    }
    auto service = box.Start({});
    ASSERT_TRUE(test::waitForPort(port, 20s)) << box.Output();

    IConnectionItemPtr item = TConnectionsList::NewItem();
    item->SetConnectionName("M-ller");
    item->SetDatabaseFileName((box.root() / "mueller.fdb").string());
    const std::string xml = item->GetXML();
    const std::size_t at = xml.find("M-ller");
    ASSERT_NE(at, std::string::npos);

    for (const std::int64_t command : {cmdCheckConnectionSettings, cmdUpdateConnectionSettings}) {
        // The text of the wire is the document's bytes seen through the ANSI code page:
        // a "ü" there is the single byte FC in the document.
        std::string latin = xml;
        latin.replace(at + 1, 1, "\xC3\xBC");
        const Reply refused = exchange(port, command, latin);
        EXPECT_EQ(refused.code, rcException) << command;
        EXPECT_NE(refused.message.find("invalid UTF-8 byte sequence at offset " + std::to_string(at + 1)),
                  std::string::npos)
            << refused.message;
        EXPECT_EQ(storedName(item->GetGUID()), "") << "nothing is stored";
    }
    EXPECT_EQ(MailService_Common_Settings(true)->GetConnections().Count(), 0);

    std::string reference = xml;
    reference.replace(at + 1, 1, "&#252;");
    const Reply stored = exchange(port, cmdCheckConnectionSettings, reference);
    EXPECT_EQ(stored.code, rcResult) << stored.message;
    EXPECT_TRUE(stored.flag);
    EXPECT_EQ(storedName(item->GetGUID()), "M\xC3\xBCller");

    ::kill(service->pid(), SIGTERM);
    EXPECT_EQ(service->wait(20s), 0) << box.Output();
}

}  // namespace
}  // namespace vexa
