// Retrieve part: N messages dropped into the local Dovecot's Maildir are retrieved by one
// receive client (one session) over POP3 and over IMAP, each item handed to a callback that
// takes it over (as the receive worker does); run N/4, then N, so that flat memory shows
// as an unchanged peak.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/mail/BenchParts.h"
#include "mailservice/mail/ReceiveMailClient.h"
#include "mailservice/mailin/MailServer.h"
#include "tests/support/Dovecot.h"

namespace vexa::bench {

namespace {

std::string makeMessage(std::size_t i, std::size_t bytes) {
    std::string m = "From: Bench <bench@example.org>\r\nTo: inbox@example.org\r\nSubject: bench " +
                    std::to_string(i) + "\r\nDate: Fri, 11 Dec 2026 10:00:00 +0000\r\nMessage-ID: <bench-" +
                    std::to_string(i) +
                    "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    const std::string line =
        "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\r\n";
    while (m.size() < bytes) m += line;
    return m;
}

int round(const test::Dovecot& dovecot, int protocol, std::size_t expected) {
    Tvx_Receive_MailClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(protocol == MailIn::ProtocolIMAP4 ? dovecot.imapPort() : dovecot.pop3Port());
    client.SetUserName(test::Dovecot::user());
    client.SetUserPassword(test::Dovecot::password());
    client.SetProtocol(protocol);
    int failures = 0;
    client.SetExceptionAction([&](Tvx_Custom_MailClient&, const std::exception& e) {
        if (++failures <= 3) std::fprintf(stderr, "retrieve: %s\n", e.what());
    });
    std::size_t received = 0, bytes = 0;
    client.SetOnItemReceivedAction(
        [&](Tvx_Receive_MailClient&, const Ivx_MailClient_ReceiveMessageItem& item, bool& handled) {
            ++received;
            bytes += item->Raw_Message().size();
            handled = true;
        });
    resetPeak();
    const Usage before = currentUsage();
    const auto start = std::chrono::steady_clock::now();
    client.RetrieveMails();
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const Usage after = currentUsage();
    report(protocol == MailIn::ProtocolIMAP4 ? "recv-imap" : "recv-pop3", received, wallMs, before, after);
    if (received != expected) {
        std::fprintf(stderr, "retrieve: %zu of %zu messages received\n", received, expected);
        return 1;
    }
    return failures ? 1 : 0;
}

}  // namespace

int runRetrieveBench(const BenchArgs& args) {
    int rc = 0;
    for (std::size_t n : {args.messages / 4 ? args.messages / 4 : 1, args.messages}) {
        test::Dovecot dovecot;
        for (std::size_t i = 0; i < n; ++i) dovecot.deliver(makeMessage(i, args.messageBytes));
        for (int protocol : {MailIn::ProtocolPOP3, MailIn::ProtocolIMAP4}) rc |= round(dovecot, protocol, n);
    }
    return rc;
}

}  // namespace vexa::bench
