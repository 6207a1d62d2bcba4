#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ctime>
#include <regex>
#include <sstream>

#include "mailservice/mail/AccountParameters.h"
#include "mailservice/mail/ComponentExtensions.h"

using namespace vexa::MailIn;

TEST(MailComponentMaps, NamesMatchIgnoringAsciiCaseOnly) {
    using Fn = bool (*)(std::string_view, int&);
    struct Case {
        Fn map;
        const char* ident;
        bool found;
        int value;
    };
    const Case cases[] = {
        {IdentToOutboxProtocol, "smtp", true, 0},
        {IdentToOutboxProtocol, "GMAILAPI", true, 3},
        {IdentToOutboxAuthMode, "cram md5", true, 2},
        {IdentToOutboxAuthMode, "None", true, -2},
        {IdentToOutboxAuthMode, "CRAM-MD5", false, 0},
        {IdentToOutboxAuthMode, "xoauth2", true, 5},
        {IdentToOutboxConnectType, "connecttrytls", true, 4},
        {IdentToInboxProtocol, "imap4", true, 1},
        {IdentToInboxProtocol, "MsGraph", true, 4},
        {IdentToInboxProtocol, "GmailAPI", false, 0},
        {IdentToInboxAuthMode, "md5 hash", true, 1},
        {IdentToInboxSSLType, "None", true, -1},
        {IdentToInboxSSLType, "connecttls", true, 2},
        {IdentToInboxSSLType, "", false, 0},
        {IdentToInboxSSLType, " ConnectSSL", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ident);
        int value = 12345;
        EXPECT_EQ(c.map(c.ident, value), c.found);
        EXPECT_EQ(value, c.found ? c.value : 12345);
    }
}

namespace {
std::string domainOf(const std::string& raw) {
    TMailExt m;
    m.Load(raw);
    return m.From()->GetDomain();
}
}  // namespace

TEST(MailComponentExtensions, ReadMessageIdPutsAngleBrackets) {
    struct Case {
        const char* header;
        const char* expected;
    };
    const Case cases[] = {{"abc@x", "<abc@x>"}, {"<abc@x", "<abc@x>"}, {"<abc@x>", "<abc@x>"}, {"", ""}};
    for (const auto& c : cases) {
        std::string raw = "From: a@b.c\r\n";
        if (*c.header) raw += std::string("Message-ID: ") + c.header + "\r\n";
        TMailExt mail;
        mail.Load(raw + "\r\nx\r\n");
        EXPECT_EQ(ReadMessageID(mail), c.expected) << c.header;
        if (*c.header) {
            EXPECT_EQ(GetMessageID(mail), c.expected);
        }
    }
}

TEST(MailComponentExtensions, DerivedMessageIdIsMd5OfTheFiveLinesAndTheDomain) {
    TMailExt mail;
    mail.Load(
        "From: =?UTF-8?Q?J=C3=BCrgen?= <j@mail.example.com>\r\nSubject: Gr\xC3\xBC\xC3\x9F"
        "e\r\n\r\nx\r\n");
    const std::string id = GetMessageID(mail);
    EXPECT_TRUE(std::regex_match(id, std::regex("<[0-9A-F]{32}@mail\\.example\\.com>"))) << id;
    EXPECT_EQ(GetMessageID(mail), id);

    // The lines in Windows-1252, each ended by CR LF, today's date as dd.mm.yyyy.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[64];
    std::snprintf(date, sizeof date, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    const std::string text = std::string(
                                 "j@mail.example.com\r\nJ\xFCrgen\r\nGr\xFC\xDF"
                                 "e\r\n") +
                             date + "\r\nmail.example.com\r\n";
    unsigned char digest[16];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    EXPECT_EQ(id, std::string("<") + hex + "@mail.example.com>");

    TMailExt noDomain;
    noDomain.Load("From: nobody\r\n\r\nx\r\n");
    EXPECT_TRUE(std::regex_match(GetMessageID(noDomain), std::regex("<[0-9A-F]{32}@>")));
}

TEST(MailComponentExtensions, DomainIsTheTextAfterTheLastAtSign) {
    struct Raw : IMailAddress {
        std::string a;
        explicit Raw(std::string s) : a(std::move(s)) {}
        std::string Address() const override { return a; }
        std::string Name() const override { return {}; }
    };
    EXPECT_EQ(TMailAddressExt(std::make_shared<Raw>("x@y@z.de")).GetDomain(), "z.de");
    EXPECT_EQ(TMailAddressExt(std::make_shared<Raw>("")).GetDomain(), "");
    EXPECT_EQ(domainOf("From: \"a@b\" <x@mail.z.de>\r\n\r\n"), "mail.z.de");
    EXPECT_EQ(domainOf("From: Kein Absender\r\n\r\n"), "");
}

TEST(MailComponentExtensions, HeaderItemSplitsValueAndParameters) {
    auto a = CreateMailHeaderItem("attachment; filename=report.pdf");
    EXPECT_EQ(a->GetValue(), "attachment");
    EXPECT_EQ(a->GetSubValue("filename"), "report.pdf");
    auto b = CreateMailHeaderItem("text/plain");
    EXPECT_EQ(b->GetValue(), "text/plain");
    EXPECT_EQ(b->GetSubValue("charset"), "");
    auto c = CreateMailHeaderItem(" inline ;CHARSET=utf-8;; name=x");
    EXPECT_EQ(c->GetValue(), " inline ");  // not trimmed
    EXPECT_EQ(c->GetSubValue("charset"), "utf-8");
    EXPECT_EQ(c->GetSubValue("name"), "x");
}

namespace {
const char* kThreeAttachments =
    "From: a@b.c\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:pic1@x\"><img src=\"cid:named.png\">\r\n"
    "--b\r\nContent-Type: image/png\r\nContent-ID: <pic1@x>\r\nContent-Disposition: Attachment; "
    "filename=a.png\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
    "--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=b.pdf\r\n\r\nPDF\r\n"
    "--b\r\nContent-Type: image/png; name=named.png\r\nContent-Disposition: INLINE\r\n\r\nPNG\r\n"
    "--b\r\nContent-Type: application/octet-stream; name=c.bin\r\n\r\nBIN\r\n"
    "--b--\r\n";
std::vector<int> indices(const std::shared_ptr<IMailAttachmentsEnumeration>& e) {
    std::vector<int> out;
    for (auto a : vexa::Enumerate(e)) out.push_back(a->GetIndex());
    return out;
}
}  // namespace

TEST(MailComponentExtensions, AttachmentKindsAndEnumerations) {
    TMailExt mail;
    mail.Load(kThreeAttachments);
    auto list = mail.Attachments();
    ASSERT_EQ(list->Count(), 4);
    EXPECT_EQ(list->Item(0)->GetAttachmentType(), TMailAttachmentType::atEmbeddedAttachment);
    EXPECT_EQ(list->Item(1)->GetAttachmentType(), TMailAttachmentType::atAttachment);
    EXPECT_EQ(list->Item(2)->GetAttachmentType(), TMailAttachmentType::atEmbeddedInline);  // by name
    EXPECT_EQ(list->Item(3)->GetAttachmentType(), TMailAttachmentType::atUnknown);
    EXPECT_THROW(list->Item(4), vexa::EArgumentOutOfRangeException);

    EXPECT_EQ(indices(list->ByIndices({2, 0, 2, 7})), (std::vector<int>{0, 2}));
    EXPECT_EQ(indices(list->Reverse()), (std::vector<int>{3, 2, 1, 0}));
    auto types = list->ByAttachmentTypes({TMailAttachmentType::atAttachment, TMailAttachmentType::atUnknown});
    EXPECT_EQ(indices(types), (std::vector<int>{1, 3}));
    EXPECT_EQ(indices(types), (std::vector<int>{1, 3}));  // walked again
    EXPECT_EQ(list->GetMail(), &mail);

    TMailExt none;
    none.Load("From: a@b.c\r\n\r\nx\r\n");
    EXPECT_TRUE(indices(none.Attachments()->Reverse()).empty());
}

TEST(MailComponentExtensions, SaveFilteredAppendsAtTheTargetPosition) {
    TMailExt mail;
    mail.Load(kThreeAttachments);
    auto first = mail.Attachments()->Item(0);
    std::stringstream target;
    target << "head:";
    first->SaveFiltered(target, nullptr);
    EXPECT_EQ(target.str(), std::string("head:\x00\x01\x02", 8));
    EXPECT_EQ(static_cast<std::size_t>(target.tellp()), 8u);

    std::stringstream source("abcdef");
    source.seekg(3);
    std::stringstream out;
    vexa::TAttachmentDefaultFilter filter;
    filter.Filter(source, out);
    EXPECT_EQ(out.str(), "abcdef");
    EXPECT_EQ(source.tellg(), 3);
}

// An attachment kept on its own keeps its list: it still knows its position, and both are
// freed once the last reference goes.
TEST(MailComponentExtensions, AKeptAttachmentKeepsItsListAndIndex) {
    TMailExt mail;
    mail.Load(kThreeAttachments);
    std::weak_ptr<IMailAttachments> watched;
    {
        auto list = mail.Attachments();
        watched = list;
        auto third = list->Item(2);
        list.reset();
        EXPECT_EQ(third->GetIndex(), 2);
        EXPECT_FALSE(watched.expired());
    }
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(mail.Attachments()->Item(1)->GetIndex(), 1);
}

// A target that takes no bytes fails the copy (never a silently short attachment), and the
// source's position is still put back.
TEST(MailComponentExtensions, AFailedCopyRaisesAndRestoresTheSourcePosition) {
    std::stringstream source("abcdef");
    source.seekg(3);
    std::ostream broken(nullptr);
    vexa::TAttachmentDefaultFilter filter;
    EXPECT_THROW(filter.Filter(source, broken), vexa::Exception);
    EXPECT_EQ(source.tellg(), 3);

    TMailExt mail;
    mail.Load(kThreeAttachments);
    std::ostream alsoBroken(nullptr);
    EXPECT_THROW(mail.Attachments()->Item(1)->SaveFiltered(alsoBroken, nullptr), vexa::Exception);
}
