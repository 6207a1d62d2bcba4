#include <gtest/gtest.h>

#include "mailservice/mailin/ProtocolLog.h"

using vexa::MailIn::ProtocolLog;

TEST(MailInProtocolLog, SecretsAreMaskedBeforeALineIsKept) {
    ProtocolLog log;
    log.serverLine("+OK ready\r\n");
    log.clientLine("USER alice\r\n");
    log.clientLine("PASS s3cret\r\n");
    log.clientLine("APOP alice 0123456789abcdef0123456789abcdef\r\n");
    log.clientLine("A001 LOGIN alice s3cret\r\n");
    log.clientLine("A002 AUTHENTICATE PLAIN AGFsaWNlAHMzY3JldA==\r\n");
    log.serverLine("A002 OK Logged in\r\n");
    log.clientLine("AUTH PLAIN AGFsaWNlAHMzY3JldA==\r\n");
    log.serverLine("+OK Logged in.\r\n");
    // SASL LOGIN: every client line between the AUTH command and the final answer.
    log.clientLine("AUTH LOGIN\r\n");
    log.serverLine("+ VXNlcm5hbWU6\r\n");
    log.clientLine("YWxpY2U=\r\n");
    log.serverLine("+ UGFzc3dvcmQ6\r\n");
    log.clientLine("czNjcmV0\r\n");
    log.serverLine("+OK Logged in.\r\n");
    log.clientLine("A003 AUTHENTICATE XOAUTH2\r\n");
    log.serverLine("+ \r\n");
    log.clientLine("dXNlcj1hbGljZQFhdXRoPUJlYXJlciB5YTI5LnRva2VuAQE=\r\n");
    log.serverLine("A003 OK\r\n");
    log.clientLine("UIDL\r\n");

    const std::string& text = log.text();
    for (const char* secret :
         {"s3cret", "AGFsaWNlAHMzY3JldA", "czNjcmV0", "YWxpY2U=", "0123456789abcdef", "dXNlcj1h"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    EXPECT_NE(text.find("C: USER alice\r\n"), std::string::npos);
    EXPECT_NE(text.find("C: PASS ****\r\n"), std::string::npos);
    EXPECT_NE(text.find("C: A001 LOGIN alice ****\r\n"), std::string::npos);
    EXPECT_NE(text.find("C: A002 AUTHENTICATE PLAIN ****\r\n"), std::string::npos);
    EXPECT_NE(text.find("C: AUTH LOGIN\r\n"), std::string::npos);
    // After the exchange ends, commands are logged again as they are.
    EXPECT_NE(text.find("C: UIDL\r\n"), std::string::npos);
    EXPECT_NE(text.find("S: +OK ready\r\n"), std::string::npos);
}
