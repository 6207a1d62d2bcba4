// Retrieve part: N messages in the local Dovecot are retrieved by one receive client (one
// IMAP session, each item handed to a callback that takes it over, as the receive worker
// does), beside two references on the same mailbox in the same run: a Python imaplib loop
// that fetches each message's BODY[] by UID, and one bulk UID FETCH 1:* BODY[]. Every run
// must get all N messages; the ratios take the best of five runs each. Ours runs once more
// on 4N messages so that flat memory shows as an unchanged peak.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench/mail/BenchParts.h"
#include "mailservice/mail/ReceiveMailClient.h"
#include "mailservice/mailin/MailServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Dovecot.h"

namespace vexa::bench {

namespace {

std::string makeMessage(std::size_t i, std::size_t bytes) {
    std::string m = "From: Bench <bench@example.org>\r\nTo: inbox@example.org\r\nSubject: bench " +
                    std::to_string(i) + "\r\nDate: Fri, 11 Dec 2026 10:00:00 +0000\r\nMessage-ID: <bench-" +
                    std::to_string(i) +
                    "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    const std::string line = "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\r\n";
    while (m.size() < bytes) m += line;
    return m;
}

double ours(const test::Dovecot& dovecot, std::size_t expected) {
    Tvx_Receive_MailClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(dovecot.imapPort());
    client.SetUserName(test::Dovecot::user());
    client.SetUserPassword(test::Dovecot::password());
    client.SetProtocol(MailIn::ProtocolIMAP4);
    int failures = 0;
    client.SetExceptionAction([&](Tvx_Custom_MailClient&, const std::exception& e) {
        if (++failures <= 3) std::fprintf(stderr, "retrieve: %s\n", e.what());
    });
    std::size_t received = 0;
    client.SetOnItemReceivedAction(
        [&](Tvx_Receive_MailClient&, const Ivx_MailClient_ReceiveMessageItem& item, bool& handled) {
            if (!item->Raw_Message().empty()) ++received;
            handled = true;
        });
    resetPeak();
    const Usage before = currentUsage();
    const auto start = std::chrono::steady_clock::now();
    client.RetrieveMails();
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const Usage after = currentUsage();
    if (failures || received != expected)
        throw std::runtime_error("retrieve: " + std::to_string(received) + " of " + std::to_string(expected) +
                                 " messages received");
    return report("imap (ours)", received, wallMs, before, after);
}

double reference(const test::Dovecot& dovecot, const std::string& mode, std::size_t expected) {
    const double cpuBefore = childrenCpuMs();
    const auto run = test::runCommand({"/usr/bin/python3", std::string(VEXA_BENCH_DIR) + "/imap_reference.py",
                                       std::to_string(dovecot.imapPort()), test::Dovecot::user(),
                                       test::Dovecot::password(), mode},
                                      std::chrono::minutes(10));
    // The interpreter's CPU time includes its start-up; its wall time does not.
    const double cpuMs = childrenCpuMs() - cpuBefore;
    std::size_t received = 0, bytes = 0;
    double seconds = 0;
    std::istringstream(run.output) >> received >> bytes >> seconds;
    const double wallMs = seconds * 1000.0;
    if (run.exitCode != 0 || received != expected)
        throw std::runtime_error("imaplib " + mode + ": exit " + std::to_string(run.exitCode) + ", " +
                                 std::to_string(received) + " of " + std::to_string(expected) + " messages: " +
                                 run.output);
    return reportReference("imap (imaplib " + mode + ")", received, wallMs, cpuMs);
}

}  // namespace

int runRetrieveBench(const BenchArgs& args) {
    const std::size_t n = args.messages ? args.messages : 500;
    {
        test::Dovecot dovecot;
        for (std::size_t i = 0; i < n; ++i) dovecot.deliver(makeMessage(i, args.messageBytes));
        // Once through the mailbox first, so that every run meets the server's indexes built;
        // then the best of five runs each, as the machine's other load comes and goes.
        std::fprintf(stdout, "(warm-up) ");
        reference(dovecot, "bulk", n);
        double loop = 0, bulk = 0, mine = 0;
        for (int run = 0; run < 5; ++run) {
            loop = std::max(loop, reference(dovecot, "loop", n));
            bulk = std::max(bulk, reference(dovecot, "bulk", n));
            mine = std::max(mine, ours(dovecot, n));
        }
        reportRatio("imap ours / imaplib loop", mine, loop);
        reportRatio("imap ours / bulk fetch", mine, bulk);
    }
    test::Dovecot dovecot;
    for (std::size_t i = 0; i < 4 * n; ++i) dovecot.deliver(makeMessage(i, args.messageBytes));
    ours(dovecot, 4 * n);
    return 0;
}

}  // namespace vexa::bench
