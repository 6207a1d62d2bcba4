// workers_bench [send|receive|all] [forced-writes] [N ...]   (default: all 1000 10000)
//
// forced-writes: the send side's database writes each commit through to the disk, as a
// database does by default (Firebird's forced writes); without it the test databases'
// asynchronous writes leave that to the system, as on a machine with a battery-backed
// cache. The worker commits each mail's record on its own, so this decides its pace.
//
// For each N: N queued mails from the embedded database through the send worker to
// aiosmtpd (one connection, per-mail commits, session limits and pauses 0), beside the
// plain send client sending the same N messages; then N messages from Dovecot (IMAP)
// through the receive worker into the database, beside the plain receive client, and the
// worker's next cycle over the same mailbox (all known, nothing fetched). The send side
// takes turns for five rounds and prints the ratio of the best rounds.
// Prints mails per second, CPU milliseconds per mail of this process (the embedded
// database engine included) and peak memory.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "mailservice/mail/ReceiveMailClient.h"
#include "mailservice/mail/SendMailClient.h"
#include "mailservice/mailin/MailServer.h"
#include "mailservice/mailout/Mail.h"
#include "mailservice/workers/ReceiveWorkerThread.h"
#include "mailservice/workers/SendWorkerThread.h"
#include "tests/mailservice/workers/WorkerTestSupport.h"
#include "tests/support/Dovecot.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TempDir.h"

using namespace vexa;

namespace {

struct Usage {
    double cpuMs = 0;
    long switches = 0, preemptions = 0;
    long peakKib = 0;
    long rssKib = 0;
};

Usage usage() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    Usage u;
    u.switches = ru.ru_nvcsw;
    u.preemptions = ru.ru_nivcsw;
    u.cpuMs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) u.peakKib = std::strtol(line.c_str() + 6, nullptr, 10);
        else if (line.rfind("VmRSS:", 0) == 0) u.rssKib = std::strtol(line.c_str() + 6, nullptr, 10);
    return u;
}

void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Mails per second of the run.
template <typename Fn>
double measure(const char* part, std::size_t n, Fn fn) {
    resetPeak();
    const Usage before = usage();
    const auto start = std::chrono::steady_clock::now();
    const std::size_t done = fn();
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const Usage after = usage();
    // peak_growth: how far the peak rose above the memory at the start of the run (the
    // set-up's database work stays in the engine's cache and is not the run's).
    // waits/mail: the process's voluntary and involuntary context switches per mail (a
    // thread that is preempted often loses more than its CPU time on a loaded machine).
    const double perMail = 1.0 / static_cast<double>(done ? done : 1);
    std::printf("%-22s N=%-6zu done=%-6zu wall=%9.1f ms %8.1f mails/s  cpu=%6.3f ms/mail  waits/mail=%.1f+%.1f  "
                "peak_rss=%ld KiB  peak_growth=%ld KiB\n",
                part, n, done, wallMs, done / (wallMs / 1000.0), (after.cpuMs - before.cpuMs) * perMail,
                static_cast<double>(after.switches - before.switches) * perMail,
                static_cast<double>(after.preemptions - before.preemptions) * perMail, after.peakKib,
                after.peakKib - before.rssKib);
    std::fflush(stdout);
    return done / (wallMs / 1000.0);
}

// About 2 KB of body in lines of 78 characters.
std::string body() {
    std::string text;
    for (int line = 0; line < 26; ++line) text += std::string(78, 'x') + "\r\n";
    return text;
}

std::string raw(std::size_t i) {
    return test::mailText("bench " + std::to_string(i), "to@example.org",
                          "Message-ID: <bench-" + std::to_string(i) + "@vexa.example>\r\n") +
           body();
}

void queue(const std::string& database, std::size_t n) {
    TIBDatabase db;
    db.SetServerType("VEXAServer");
    db.SetDatabaseName(database);
    db.Open();
    auto t = TDatabaseHelper::NewTransaction(db, true);
    t->ExecSQL("INSERT INTO VEXA$EMAIL_ACCOUNT_TYPES (INCKEY, PARAMETER_SET) VALUES (1, ?)",
               {std::string("outbox_protocol=SMTP\r\noutbox_auth_mode=None\r\ninbox_protocol=IMAP4\r\n"
                            "inbox_auth_mode=LOGIN\r\n")});
    auto doc = t->NewSQL("INSERT INTO DOCUMENTS (TYP, BLOBDATA) VALUES (1, :B) RETURNING INCKEY");
    auto item = t->NewSQL("INSERT INTO VEXA$E_SHIPPING_ITEMS (SENDER_ACCOUNT_KEY, STATUS, TO_ADDRESS, "
                          "ADDRESS_FOR_SEND, MSG_DOCUMENTS_KEY) VALUES (1, 2, 'to@example.org', 'to@example.org', :D)");
    for (std::size_t i = 0; i < n; ++i) {
        doc->ParamByName("B").SetAsBytes(raw(i));
        doc->ExecQuery();
        item->ParamByName("D").SetAsInt64(doc->Fields(0).AsInt64());
        item->ExecQuery();
    }
    t->Commit();
}

// The plain client and the worker take turns for kSendRounds rounds and each is judged by
// its best, as the machine's other load comes and goes; between the worker's rounds its
// mails are queued again (outside the measurement).
constexpr int kSendRounds = 5;

void sendBench(std::size_t n, bool forcedWrites) {
    test::TempDir dir("vexa-workers-bench");
    test::SmtpServer smtp(dir.path());
    test::Sandbox sandbox;
    test::FirebirdTestDatabase file;
    queue(file.name(), n);
    if (forcedWrites) {
        const std::string gfix = "gfix -write sync '" + file.name() + "'";
        if (std::system(gfix.c_str()) != 0) throw std::runtime_error("gfix -write sync failed");
        std::printf("database with forced writes\n");
    }
    {
        test::TestDb db(file.name());
        test::addSendAccount(db, 1, "127.0.0.1", smtp.port());
    }
    const TGUID guid = test::registerConnection(file.name());
    test::TestService service;
    double plain = 0, worker = 0;
    for (int round = 0; round < kSendRounds; ++round) {
        test::TempDir work("vexa-bench-work");
        plain = std::max(plain, measure("send: plain client", n, [&] {
            Tvx_Send_MailClient client;
            client.SetServer("127.0.0.1");
            client.SetPort(smtp.port());
            client.SetWorkingDir(work.path().string());
            client.SetProtocol(MailOut::mpSMTP);
            client.SetAuthType(MailOut::atNone);
            client.SetSenderAddress("bench@vexa.example");
            for (std::size_t i = 0; i < n; ++i) client.Messages().AddUnhandledItem(raw(i));
            client.SendMails();
            return n;
        }));
        if (round > 0) test::TestDb(file.name()).exec("UPDATE VEXA$E_SHIPPING_ITEMS SET STATUS = 2");
        worker = std::max(worker, measure("send: worker + db", n, [&] {
            auto thread = std::make_shared<TVEXA_MailService_Send_WorkerThread>(&service, guid);
            thread->RunCycle();
            test::TestDb db(file.name());
            return static_cast<std::size_t>(
                db.value("SELECT COUNT(*) FROM VEXA$E_SHIPPING_ITEMS WHERE STATUS = 6").AsInt64());
        }));
    }
    std::printf("ratio send worker / plain client = %.2f  (best of %d rounds each: %.1f and %.1f mails/s)\n",
                worker / plain, kSendRounds, worker, plain);
    std::fflush(stdout);
    if (std::getenv("BENCH_LOG")) std::fputs(sandbox.eventLog().substr(0, 4000).c_str(), stderr);
}

void receiveBench(std::size_t n) {
    test::Dovecot dovecot;
    for (std::size_t i = 0; i < n; ++i) dovecot.deliver(raw(i));
    measure("receive: plain client", n, [&] {
        Tvx_Receive_MailClient client;
        client.SetServer("127.0.0.1");
        client.SetPort(dovecot.imapPort());
        client.SetUserName(test::Dovecot::user());
        client.SetProtocol(MailIn::ProtocolIMAP4);
        client.SetQueryPasswordAction([](Tvx_Custom_MailClient&, std::string& p) { p = test::Dovecot::password(); });
        std::size_t count = 0;
        client.SetOnItemReceivedAction(
            [&](Tvx_Receive_MailClient&, const Ivx_MailClient_ReceiveMessageItem&, bool& handled) {
                ++count;
                handled = true;
            });
        client.RetrieveMails();
        return count;
    });
    test::Sandbox sandbox;
    test::FirebirdTestDatabase file;
    queue(file.name(), 0);
    {
        test::TestDb db(file.name());
        db.exec("INSERT INTO VEXA_MAND_EMAIL_ACCOUNTS (INCKEY, INBOX_TYP, INBOX_CHECKED, INBOX_SERVER, INBOX_PORT, "
                "INBOX_USERNAME, INBOX_PASSWORD, INBOX_ENCRYPTION_METH, INBOX_RETRIEVE_MINDATE) VALUES (1, 1, 1, "
                "'127.0.0.1', ?, ?, ?, -1, DATE '2000-01-01')",
                {dovecot.imapPort(), test::Dovecot::user(), test::encoded(test::Dovecot::password())});
        db.exec("INSERT INTO DMA_PIO_F_EMAIL_ACCOUNTS (DMA_PIO_FOLDERS_INCKEY, EMAIL_ACCOUNT_KEY) VALUES (700, 1)");
    }
    const TGUID guid = test::registerConnection(file.name());
    test::TestService service;
    auto cycle = [&] {
        auto worker = std::make_shared<TVEXA_MailService_Receive_WorkerThread>(&service, guid);
        worker->RunCycle();
        test::TestDb db(file.name());
        return static_cast<std::size_t>(db.value("SELECT COUNT(*) FROM DMA_PIO_$EMAIL_MSG").AsInt64());
    };
    measure("receive: worker + db", n, cycle);
    // The next cycle finds every message stored: the mailbox is listed and its UIDLs
    // filtered, nothing is fetched (done counts the stored mails, unchanged).
    measure("receive: next cycle", n, cycle);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    std::string part = "all";
    bool forcedWrites = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "send" || arg == "receive" || arg == "all")
            part = arg;
        else if (arg == "forced-writes")
            forcedWrites = true;
        else
            sizes.push_back(std::strtoul(argv[i], nullptr, 10));
    }
    if (sizes.empty()) sizes = {1000, 10000};
    // Every run in a process of its own: its peak memory is its own, and no run inherits
    // the database engine or the servers of the one before.
    int status = 0;
    auto run = [&](const std::function<void(std::size_t)>& bench, std::size_t n) {
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                bench(n);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "workers_bench: %s\n", e.what());
                std::fflush(nullptr);
                ::_exit(1);
            }
            std::fflush(nullptr);
            ::_exit(0);
        }
        int rc = 0;
        if (child < 0 || ::waitpid(child, &rc, 0) != child || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) status = 1;
    };
    for (const std::size_t n : sizes) {
        if (part != "receive") run([&](std::size_t size) { sendBench(size, forcedWrites); }, n);
        if (part != "send") run(&receiveBench, n);
    }
    return status;
}
