// Send part: N raw messages of the given size through one account (one send client, one
// connection) into Postfix's smtp-sink, beside Postfix's smtp-source sending the same number
// over one connection into the same sink. Only what the sink counted as accepted counts. The
// component alone (one mail object sending one message file N times, without the send
// client's temporary message files and the log it reads back after each message) runs
// beside them, so that the SMTP session's share shows apart from the client's. They take
// turns for five rounds and each is judged by its best round (rate and CPU per message), as
// the machine's other load comes and goes; ours runs once before with N/4 so that flat
// memory shows as an unchanged peak.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench/mail/BenchParts.h"
#include "bench/mail/PostfixTools.h"
#include "mailservice/mail/SendMailClient.h"
#include "mailservice/mailout/Mail.h"
#include "tests/support/TempDir.h"

namespace vexa::bench {

namespace {

std::string makeMessage(std::size_t i, std::size_t bytes) {
    std::string m = "From: Bench <bench@example.org>\r\nTo: rcpt@example.org\r\nSubject: bench " + std::to_string(i) +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
    const std::string line = "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789\r\n";
    while (m.size() < bytes) m += line;
    return m;
}

struct Run {
    double rate = 0;      // messages per second
    double cpuPerMsg = 0;  // ms
};

// Ours; raises when not every message was accepted.
Run ours(SmtpSink& sink, const std::string& workDir, std::size_t n, std::size_t bytes) {
    Tvx_Send_MailClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(sink.port());
    client.SetWorkingDir(workDir);
    client.SetAuthType(MailOut::atNone);
    client.SetSenderAddress("sender@example.org");
    int failures = 0;
    client.SetExceptionAction([&](Tvx_Custom_MailClient&, const std::exception& e) {
        if (++failures <= 3) std::fprintf(stderr, "send: %s\n", e.what());
    });
    // The caller's side of a send: its items are filled and recorded one by one.
    for (std::size_t i = 0; i < n; ++i) client.Messages().AddUnhandledItem(makeMessage(i, bytes));
    const std::uint64_t acceptedBefore = sink.accepted();
    // The items (N raw messages) belong to the caller; the growth above them is ours.
    resetPeak();
    const Usage before = currentUsage();
    const auto start = std::chrono::steady_clock::now();
    client.SendMails();
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const Usage after = currentUsage();
    std::size_t sent = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (client.Messages()[static_cast<int>(i)]->SendResult() == 0) ++sent;
    const std::uint64_t accepted = sink.accepted() - acceptedBefore;
    if (failures || sent != n || accepted != n)
        throw std::runtime_error("send: " + std::to_string(sent) + " sent, " + std::to_string(accepted) +
                                 " accepted by the sink, of " + std::to_string(n));
    return {report("send (ours)", n, wallMs, before, after), (after.cpuMs - before.cpuMs) / static_cast<double>(n)};
}

// The component alone, set up as the send client sets it up for a session.
Run component(SmtpSink& sink, const std::string& workDir, std::size_t n, std::size_t bytes) {
    const std::string messageFile = workDir + "/component.eml";
    test::writeFile(messageFile, makeMessage(0, bytes));
    MailOut::TMail mail;
    mail.SetLogFileName(workDir + "/component.log");
    mail.SetServerAddr("127.0.0.1");
    mail.SetServerPort(sink.port());
    mail.SetAuthType(MailOut::atNone);
    mail.SetKeepConnection(1);
    mail.SetFromAddr("sender@example.org");
    std::size_t lines = 0;
    mail.SetOnWriteLog([&](MailOut::TMail&, const std::string&) { ++lines; });
    const std::uint64_t acceptedBefore = sink.accepted();
    resetPeak();
    const Usage before = currentUsage();
    const auto start = std::chrono::steady_clock::now();
    std::size_t sent = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mail.LoadMessage(messageFile);
        if (mail.SendMail() == 0) ++sent;
    }
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const Usage after = currentUsage();
    const std::uint64_t accepted = sink.accepted() - acceptedBefore;
    if (sent != n || accepted != n)
        throw std::runtime_error("component: " + std::to_string(sent) + " sent, " + std::to_string(accepted) +
                                 " accepted by the sink, of " + std::to_string(n) + ": " + mail.GetLastErrDescription());
    return {report("send (component)", n, wallMs, before, after), (after.cpuMs - before.cpuMs) / static_cast<double>(n)};
}

Run reference(const PostfixTools& tools, SmtpSink& sink, std::size_t n, std::size_t bytes) {
    const std::uint64_t acceptedBefore = sink.accepted();
    const double cpuBefore = childrenCpuMs();
    const auto start = std::chrono::steady_clock::now();
    // One session (-s 1) that stays connected for every message (-d).
    const auto run = test::runCommand(tools.command("smtp-source", {"-d", "-s", "1", "-m", std::to_string(n), "-l",
                                                                    std::to_string(bytes), "-f", "bench@example.org",
                                                                    "-t", "rcpt@example.org",
                                                                    "127.0.0.1:" + std::to_string(sink.port())}),
                                      std::chrono::minutes(10));
    const double wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpuMs = childrenCpuMs() - cpuBefore;
    const std::uint64_t accepted = sink.accepted() - acceptedBefore;
    if (run.exitCode != 0 || accepted != n)
        throw std::runtime_error("smtp-source: exit " + std::to_string(run.exitCode) + ", " + std::to_string(accepted) +
                                 " accepted by the sink, of " + std::to_string(n) + ": " + run.output);
    return {reportReference("send (smtp-source)", n, wallMs, cpuMs), cpuMs / static_cast<double>(n)};
}

}  // namespace

int runSendBench(const BenchArgs& args) {
    const std::size_t n = args.messages ? args.messages : 2000;
    PostfixTools tools;
    SmtpSink sink(tools);
    test::TempDir dir("mail-bench-send");
    ours(sink, dir.path().string(), n / 4 ? n / 4 : 1, args.messageBytes);
    Run mine, alone, theirs;
    auto best = [](Run& kept, const Run& run) {
        kept.rate = std::max(kept.rate, run.rate);
        kept.cpuPerMsg = kept.cpuPerMsg > 0 ? std::min(kept.cpuPerMsg, run.cpuPerMsg) : run.cpuPerMsg;
    };
    for (int round = 0; round < 5; ++round) {
        // Each goes first in every other round, so that neither always meets the other's wake.
        if (round % 2) best(theirs, reference(tools, sink, n, args.messageBytes));
        best(mine, ours(sink, dir.path().string(), n, args.messageBytes));
        best(alone, component(sink, dir.path().string(), n, args.messageBytes));
        if (!(round % 2)) best(theirs, reference(tools, sink, n, args.messageBytes));
    }
    reportRatio("send ours / smtp-source", mine.rate, theirs.rate);
    reportRatio("send component / smtp-source", alone.rate, theirs.rate);
    std::printf("cpu   send ours = %.3f ms/msg, component = %.3f ms/msg, smtp-source = %.3f ms/msg  (best of 5 rounds "
                "each)\n",
                mine.cpuPerMsg, alone.cpuPerMsg, theirs.cpuPerMsg);
    return 0;
}

}  // namespace vexa::bench
