/*
 * Tries one mail for each listed pairing of server TLS mode, connection type and authentication
 * type, against a local SMTP server. An AuthCase row sets up both sides and names the outcome; the
 * recorder answers the password query with the row's secret and collects the log lines and
 * exception texts. The test then compares the item's result with what the server saw, and searches
 * the collected texts for each known form of the secrets. Trust in the server's certificate comes
 * from an environment variable, which has to be set before the send and is removed after it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ostream>
#include <string>
#include <vector>

#include "mailservice/mail/SendMailClient.h"
#include "mailservice/mailout/Mail.h"
#include "tests/mailservice/mail/send/SendTestSupport.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TempDir.h"

namespace vexa::test {
namespace {

const std::string kUser = "mailer@vexa.example";
const std::string kPassword = "S3cr3t-Pa55word!";
const std::string kToken = "ya29.Token-For-XOAUTH2-0123456789";

// Base64 with padding: three bytes form a 24-bit number that is cut into four 6-bit indexes into
// the table. One byte left over gives two characters and "==", two give three and "="; for example
// "M" (0x4D) has the indexes 19 and 16 and becomes "TQ==".
std::string b64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // The cast keeps a byte above 127 from being widened as a negative number, which would set
        // the high bits of v and send the first index past the table's 64 characters.
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? t[v & 63] : '=';
    }
    return out;
}

// Every form in which a secret could slip into a protocol log.
std::vector<std::string> secretForms() {
    // The encoded entries follow the mechanisms: the bare password as LOGIN sends it, the two
    // PLAIN layouts without and with a leading identity, and the XOAUTH2 string. The zero bytes
    // are built with an explicit length because a plain "\0" literal would be taken as an empty
    // string.
    return {kPassword,
            kToken,
            b64(kPassword),
            b64(std::string("\0", 1) + kUser + std::string("\0", 1) + kPassword),
            b64(kUser + std::string("\0", 1) + kUser + std::string("\0", 1) + kPassword),
            b64("user=" + kUser + "\x01" + "auth=Bearer " + kToken + "\x01\x01"),
            b64(kUser)};  // the LOGIN user name is masked with the rest of the exchange
}

// Which checks apply follows from two fields. With expectedResult other than 0 no message is
// looked up, so tls does not count; with an empty mechanism the server must not have seen any AUTH
// attempt.
struct AuthCase {
    const char* name;
    SmtpServerOptions::Tls serverTls;
    int connectType;
    int authType;
    std::string secret;          // what the password query answers
    int expectedResult;
    const char* mechanism;       // the AUTH mechanism the server saw, "" for none
    bool tls;                    // the message travelled encrypted
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AuthCase. Without it a failing row would be printed as a dump of the struct's bytes.
void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

class SendAuthAndTls : public ::testing::TestWithParam<AuthCase> {};

TEST_P(SendAuthAndTls, SendsOverEveryConnectionTypeAndAuthModeWithoutLeakingSecrets) {
    const AuthCase& c = GetParam();
    TempDir dir(std::string("send-auth-") + c.name);
    SmtpServerOptions opt;
    opt.tls = c.serverTls;
    // Password and token belong to the same user, so the row's secret and mechanism alone decide
    // whether the login succeeds.
    opt.users = {{kUser, kPassword}};
    opt.tokens = {{kUser, kToken}};
    SmtpServer server(dir / "smtp", opt);
    ScopedEnvironment trust;
    // The path is empty for a server without a certificate. For the TLS rows the client must be
    // pointed to it, or they would end with a TLS error like the untrusted case at the end.
    if (!server.certificate().empty()) trust.set("VEXA_MAIL_CA_FILE", server.certificate().string());

    Tvx_Send_MailClient client;
    ClientRecorder rec;
    rec.attach(client, c.secret);
    configure(client, server, dir.path().string());
    client.SetUserName(kUser);
    client.SetConnectType(c.connectType);
    client.SetAuthType(c.authType);
    client.Messages().AddUnhandledItem(rawMessage(c.name));
    client.SendMails();
    ::unsetenv("VEXA_MAIL_CA_FILE");

    const auto& item = *client.Messages()[0];
    EXPECT_EQ(item.SendResult(), c.expectedResult) << item.SendResultDescription() << "\n" << item.SendProtocol();
    if (c.expectedResult == 0) {
        // The assertion also protects the reads of got[0] below, which would be out of bounds if
        // no message had arrived.
        ASSERT_TRUE(server.waitForMessages(1));
        const auto got = server.messages();
        EXPECT_EQ(got[0].tls, c.tls);
        EXPECT_EQ(got[0].login, *c.mechanism ? kUser : "");
    }
    const auto attempts = server.authAttempts();
    if (*c.mechanism) {
        ASSERT_FALSE(attempts.empty());
        // The last attempt is compared, so a client that tries more than one mechanism is judged
        // by the one it ended with.
        EXPECT_EQ(attempts.back().mechanism, c.mechanism);
        EXPECT_EQ(attempts.back().success, c.expectedResult == 0);
    } else {
        EXPECT_TRUE(attempts.empty());
    }

    // No secret in any log: the item's protocol, the component's log lines, the lines the
    // log callbacks saw, the exception texts.
    std::string everything = item.SendProtocol() + item.SendResultDescription();
    for (const auto& l : client.Log()) everything += l + "\n";
    for (const auto& lines : rec.logs)
        for (const auto& l : lines) everything += l + "\n";
    for (const auto& e : rec.exceptions) everything += e + "\n";
    for (const auto& s : secretForms()) EXPECT_EQ(everything.find(s), std::string::npos) << "leaked: " << s;
    // An empty log would pass the search above as well. This makes sure that the AUTH exchange was
    // logged and only its secret parts are absent.
    if (*c.mechanism) {
        EXPECT_NE(item.SendProtocol().find("AUTH "), std::string::npos);
    }
}

using T = SmtpServerOptions::Tls;
// Two rows meet a server without TLS and differ only in the connection type: ctTryTLS goes on
// unencrypted and succeeds, while ctSTARTTLS ends with srTlsFailed before any AUTH. The row names
// become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Matrix, SendAuthAndTls,
    ::testing::Values(
        AuthCase{"none", T::None, MailOut::ctNormal, MailOut::atNone, kPassword, 0, "", false},
        AuthCase{"login", T::None, MailOut::ctNormal, MailOut::atLogin, kPassword, 0, "LOGIN", false},
        AuthCase{"plain", T::None, MailOut::ctNormal, MailOut::atPlain, kPassword, 0, "PLAIN", false},
        AuthCase{"crammd5", T::None, MailOut::ctNormal, MailOut::atCramMd5, kPassword, 0, "CRAM-MD5", false},
        AuthCase{"auto", T::None, MailOut::ctNormal, MailOut::atAuto, kPassword, 0, "CRAM-MD5", false},
        AuthCase{"ntlm", T::None, MailOut::ctNormal, MailOut::atNtlm, kPassword, 0, "NTLM", false},
        AuthCase{"ntlmwrong", T::None, MailOut::ctNormal, MailOut::atNtlm, "wrong-password", MailOut::srAuthFailed,
                 "NTLM", false},
        AuthCase{"xoauth2", T::None, MailOut::ctNormal, MailOut::atXOAuth2, kToken, 0, "XOAUTH2", false},
        AuthCase{"wrongpassword", T::None, MailOut::ctNormal, MailOut::atLogin, "wrong-password", MailOut::srAuthFailed,
                 "LOGIN", false},
        AuthCase{"wrongtoken", T::None, MailOut::ctNormal, MailOut::atXOAuth2, "wrong-token", MailOut::srAuthFailed,
                 "XOAUTH2", false},
        AuthCase{"starttls", T::StartTls, MailOut::ctSTARTTLS, MailOut::atLogin, kPassword, 0, "LOGIN", true},
        AuthCase{"trytls", T::StartTls, MailOut::ctTryTLS, MailOut::atPlain, kPassword, 0, "PLAIN", true},
        AuthCase{"sslauto", T::StartTls, MailOut::ctSSLAuto, MailOut::atXOAuth2, kToken, 0, "XOAUTH2", true},
        AuthCase{"trytlsplain", T::None, MailOut::ctTryTLS, MailOut::atPlain, kPassword, 0, "PLAIN", false},
        AuthCase{"starttlsmissing", T::None, MailOut::ctSTARTTLS, MailOut::atPlain, kPassword, MailOut::srTlsFailed, "",
                 false},
        AuthCase{"directssl", T::Implicit, MailOut::ctDirectSSL, MailOut::atPlain, kPassword, 0, "PLAIN", true},
        AuthCase{"directsslcrammd5", T::Implicit, MailOut::ctDirectSSL, MailOut::atCramMd5, kPassword, 0, "CRAM-MD5",
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SendAuthAndTls, UntrustedCertificateFailsTheSendAsTlsError) {
    TempDir dir("send-untrusted");
    SmtpServerOptions opt;
    opt.tls = SmtpServerOptions::Tls::Implicit;
    SmtpServer server(dir / "smtp", opt);
    ::unsetenv("VEXA_MAIL_CA_FILE");
    Tvx_Send_MailClient client;
    ClientRecorder rec;
    rec.attach(client);
    configure(client, server, dir.path().string());
    client.SetConnectType(MailOut::ctDirectSSL);
    client.Messages().AddUnhandledItem(rawMessage("untrusted"));
    client.SendMails();
    EXPECT_EQ(client.Messages()[0]->SendResult(), MailOut::srTlsFailed) << client.Messages()[0]->SendResultDescription();
    // The failure has to come before anything is handed over, so the result code alone is not
    // enough.
    EXPECT_TRUE(server.messages().empty());
}

}  // namespace
}  // namespace vexa::test
