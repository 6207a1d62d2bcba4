// Send part: N raw messages through one account (one send client, one session) to the
// local aiosmtpd; run twice (N/4, then N) so that flat memory shows as an unchanged peak.
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/mail/BenchParts.h"
#include "mailservice/mail/SendMailClient.h"
#include "mailservice/mailout/Mail.h"
#include "tests/support/SmtpServer.h"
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

int round(test::SmtpServer& server, const std::string& workDir, std::size_t n, std::size_t bytes) {
    Tvx_Send_MailClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(server.port());
    client.SetWorkingDir(workDir);
    client.SetAuthType(MailOut::atPlain);
    client.SetUserName("bench");
    client.SetUserPassword("bench-password");
    client.SetSenderAddress("sender@example.org");
    int failures = 0;
    client.SetExceptionAction([&](Tvx_Custom_MailClient&, const std::exception& e) {
        if (++failures <= 3) std::fprintf(stderr, "send: %s\n", e.what());
    });
    // The caller's side of a send: its items are filled and recorded one by one.
    for (std::size_t i = 0; i < n; ++i) client.Messages().AddUnhandledItem(makeMessage(i, bytes));
    // The items (N raw messages) belong to the caller; the growth above them is ours.
    resetPeak();
    const Usage before = currentUsage();
    const auto start = std::chrono::steady_clock::now();
    client.SendMails();
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const Usage after = currentUsage();
    report("send", n, wallMs, before, after);
    return failures ? 1 : 0;
}

}  // namespace

int runSendBench(const BenchArgs& args) {
    test::TempDir dir("mail-bench-send");
    test::SmtpServerOptions opt;
    opt.users = {{"bench", "bench-password"}};
    test::SmtpServer server(dir / "smtp", opt);
    int rc = round(server, dir.path().string(), args.messages / 4 ? args.messages / 4 : 1, args.messageBytes);
    rc |= round(server, dir.path().string(), args.messages, args.messageBytes);
    return rc;
}

}  // namespace vexa::bench
