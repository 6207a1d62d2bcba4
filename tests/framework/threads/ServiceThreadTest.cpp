#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "framework/core/ServicesException.h"
#include "framework/threads/ServiceThread.h"
#include "platform/text/Utf.h"
#include "tests/support/Sandbox.h"
#include "tests/support/WaitUntil.h"

using vexa::TVEXA_Service_Thread;

namespace {

class OwnerService : public vexa::platform::Service {
public:
    OwnerService() : Service("VEXA_ThreadOwner") {}
};

// A thread whose body is given by the test.
class BodyThread : public TVEXA_Service_Thread {
public:
    BodyThread(vexa::platform::Service* service, std::function<void(BodyThread&)> body = {})
        : TVEXA_Service_Thread(service), body_(std::move(body)) {}

protected:
    void Execute() override {
        if (body_) body_(*this);
    }

private:
    std::function<void(BodyThread&)> body_;
};

std::vector<nlohmann::json> entries(const vexa::test::Sandbox& sandbox) {
    std::vector<nlohmann::json> out;
    std::istringstream in(sandbox.eventLog());
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

}  // namespace

TEST(ServiceThreadTest, DetailsCutAtThousandUnits) {
    vexa::test::Sandbox sandbox;
    OwnerService service;
    BodyThread thread(&service);
    const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
    struct Case {
        std::string details, expected;
    } cases[] = {
        {std::string(1000, 'a'), std::string(1000, 'a')},
        {std::string(1001, 'b'), std::string(997, 'b') + "..."},
        {std::string(996, 'c') + emoji + "tail", std::string(996, 'c') + "..."},  // never split
        {std::string(995, 'd') + emoji + "tail", std::string(995, 'd') + emoji + "..."},
        {std::string(998, 'e') + emoji, std::string(998, 'e') + emoji},  // exactly 1000 units
        {std::string(999, 'e') + emoji, std::string(997, 'e') + "..."},
        {"", ""},
    };
    for (const auto& c : cases) thread.EventLog_Warning("Name", "Msg \"quoted\"", c.details);
    auto log = entries(sandbox);
    ASSERT_EQ(log.size(), std::size(cases));
    for (std::size_t i = 0; i < log.size(); ++i) {
        const std::string text = "Name\r\nMsg \"quoted\"\r\n" + cases[i].expected;
        EXPECT_EQ(log[i]["message"], text) << i;
        EXPECT_EQ(log[i]["strings"], nlohmann::json::array({text})) << i;
        EXPECT_LE(vexa::platform::utf16Length(cases[i].expected), 1000u);
    }
    // Byte for byte, the line of the empty entry.
    std::istringstream in(sandbox.eventLog());
    std::string line;
    for (std::size_t i = 0; i < std::size(cases); ++i) std::getline(in, line);
    EXPECT_EQ(line.substr(line.find("\"source\"")),
              "\"source\":\"VEXA_ThreadOwner\",\"type\":2,\"category\":0,\"event_id\":0,"
              "\"message\":\"Name\\r\\nMsg \\\"quoted\\\"\\r\\n\",\"strings\":[\"Name\\r\\nMsg \\\"quoted\\\"\\r\\n\"]}");
}

TEST(ServiceThreadTest, EventTypesAndForms) {
    vexa::test::Sandbox sandbox;
    OwnerService service;
    BodyThread thread(&service);
    thread.EventLog_Error("", "", "");
    thread.EventLog_Warning("a", "b", "c", 3, 77);
    thread.EventLog_Information("a", "b", "c");
    thread.EventLog_Success("a", "b", "c");
    thread.EventLog_AuditSuccess("a", "b", "c");
    thread.EventLog_AuditFailure("a", "b", "c", 0x10002, 5);
    thread.EventLog_Information(std::vector<std::string>{"one", "", "three"}, 0, 9);
    thread.EventLog_AuditFailure(std::vector<std::string>{"x"});
    auto log = entries(sandbox);
    ASSERT_EQ(log.size(), 8u);
    const int types[] = {1, 2, 4, 0, 8, 16, 4, 16};
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i]["type"], types[i]) << i;
        EXPECT_EQ(log[i]["source"], "VEXA_ThreadOwner");
    }
    EXPECT_EQ(log[0]["message"], "\r\n\r\n");
    EXPECT_EQ(log[1]["category"], 3);
    EXPECT_EQ(log[1]["event_id"], 77);
    EXPECT_EQ(log[5]["category"], 2);  // the low 16 bits
    EXPECT_EQ(log[6]["strings"], nlohmann::json::array({"one", "", "three"}));
    EXPECT_EQ(log[6]["event_id"], 9);
    EXPECT_EQ(log[7]["strings"], nlohmann::json::array({"x"}));
}

TEST(ServiceThreadTest, WithoutServiceNothingIsLogged) {
    vexa::test::Sandbox sandbox;
    BodyThread thread(nullptr);
    EXPECT_NO_THROW(thread.EventLog_Error("a", "b", "c"));
    EXPECT_NO_THROW(thread.EventLog_Error(std::vector<std::string>{"a"}));
    EXPECT_EQ(sandbox.eventLog(), "");
}

TEST(ServiceThreadTest, FormatExceptionForEventLog) {
    const std::string stars(46, '*');
    const std::string head = stars + "\r\n|    E X C E P T I O N   R A I S E D\r\n|\r\n|  ExceptionClass: ";
    EXPECT_EQ(TVEXA_Service_Thread::FormatExceptionForEventLog(vexa::EVexaServicesException("line 1\r\nline 2")),
              head + "EVexaServicesException\r\n" + stars + "\r\n|  \r\n|  line 1\r\n|  line 2\r\n|  \r\n" + stars +
                  "\r\n\r\n");
    EXPECT_EQ(TVEXA_Service_Thread::FormatExceptionForEventLog(std::runtime_error("")),
              head + "runtime_error\r\n" + stars + "\r\n|  \r\n|  \r\n" + stars + "\r\n\r\n");
    EXPECT_EQ(TVEXA_Service_Thread::FormatExceptionForEventLog(std::logic_error("one")),
              head + "logic_error\r\n" + stars + "\r\n|  \r\n|  one\r\n|  \r\n" + stars + "\r\n\r\n");
}

TEST(ServiceThreadTest, ExceptionLeavingExecuteIsLoggedAndProcessRuns) {
    vexa::test::Sandbox sandbox;
    OwnerService service;
    auto thread = std::make_shared<BodyThread>(&service, [](BodyThread&) {
        throw vexa::EVexaServicesException("worker failed");
    });
    thread->Start();
    ASSERT_TRUE(thread->WaitFor(std::chrono::seconds(5)));
    EXPECT_TRUE(thread->Finished());
    EXPECT_TRUE(thread->FatalException());
    // The entry byte for byte: thread class, message, the exception block as details.
    const std::string stars(46, '*');
    const std::string text = "BodyThread\\r\\nworker failed\\r\\n" + stars +
                             "\\r\\n|    E X C E P T I O N   R A I S E D\\r\\n|\\r\\n|  ExceptionClass: "
                             "EVexaServicesException\\r\\n" +
                             stars + "\\r\\n|  \\r\\n|  worker failed\\r\\n|  \\r\\n" + stars + "\\r\\n\\r\\n";
    const std::string line = sandbox.eventLog();
    ASSERT_NE(line.find("\"source\""), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.find("\"source\"")), "\"source\":\"VEXA_ThreadOwner\",\"type\":1,\"category\":0,"
                                                     "\"event_id\":0,\"message\":\"" +
                                                         text + "\",\"strings\":[\"" + text + "\"]}\n");
}

TEST(ServiceThreadTest, ThreadLifecycle) {
    std::atomic<bool> sawTerminate{false};
    auto thread = std::make_shared<BodyThread>(nullptr, [&](BodyThread& self) {
        while (!self.Terminated()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sawTerminate = true;
    });
    bool onTerminate = false;
    thread->OnTerminate = [&](vexa::TThread&) { onTerminate = true; };
    EXPECT_FALSE(thread->Started());
    thread->Start();
    EXPECT_FALSE(thread->WaitFor(std::chrono::milliseconds(30)));
    thread->Terminate();
    thread->WaitFor();
    EXPECT_TRUE(sawTerminate);
    EXPECT_TRUE(onTerminate);
    EXPECT_FALSE(thread->FatalException());

    // Held by a shared_ptr, a running thread outlives its owners' references.
    // The body runs until the test has looked (bounded), not for a fixed time a loaded
    // machine may spend before the look.
    std::weak_ptr<BodyThread> weak;
    std::promise<void> looked;
    const std::shared_future<void> lookedAt = looked.get_future().share();
    {
        auto detached = std::make_shared<BodyThread>(nullptr, [lookedAt](BodyThread&) {
            lookedAt.wait_for(std::chrono::seconds(10));
        });
        weak = detached;
        detached->Start();
    }
    EXPECT_FALSE(weak.expired());
    looked.set_value();
    EXPECT_TRUE(vexa::test::waitUntil([&] { return weak.expired(); }));
}

// Stands for a library's thread-local clean-up (the database client keeps such state
// per thread): it runs after the body has returned, as the thread ends.
struct LateThreadCleanUp {
    std::atomic<bool>* done = nullptr;
    ~LateThreadCleanUp() {
        if (done == nullptr) return;
        // Wide enough that a waiter told of the end too early looks before it is over.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        done->store(true);
    }
};

TEST(ServiceThreadTest, AWaitThatSaysEndedComesAfterTheThreadsOwnCleanUp) {
    // Once a wait says a thread has ended, the process may begin its exit; nothing of
    // that thread may still run then.
    for (const bool bounded : {true, false}) {
        std::atomic<bool> done{false};
        auto thread = std::make_shared<BodyThread>(nullptr, [&done](BodyThread&) {
            thread_local LateThreadCleanUp cleanUp;
            cleanUp.done = &done;
        });
        thread->Start();
        if (bounded)
            ASSERT_TRUE(thread->WaitFor(std::chrono::seconds(30)));
        else
            thread->WaitFor();
        EXPECT_TRUE(done.load()) << (bounded ? "bounded wait" : "unbounded wait");
    }
}

TEST(ServiceThreadTest, QueryInterfaceAndReferenceCount) {
    BodyThread thread(nullptr);
    void* obj = reinterpret_cast<void*>(1);
    EXPECT_EQ(thread.QueryInterface(vexa::TVEXA_CustomServiceThread::IID_IInterface, &obj), 0);
    EXPECT_EQ(obj, &thread);
    EXPECT_EQ(thread.RefCount(), 1);
    EXPECT_EQ(thread.QueryInterface(vexa::NewGuid(), &obj), static_cast<std::int32_t>(0x80004002u));
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(thread._AddRef(), 2);
}

TEST(ExtendedEventLoggerTest, ServerChangesAndRemoteNeverThrows) {
    vexa::test::Sandbox sandbox;
    vexa::TExtentedEventLogger logger("VEXA_Src");
    EXPECT_FALSE(logger.SourceRegistered());
    logger.LogMessage("first", 4, 0, 0);
    EXPECT_TRUE(logger.SourceRegistered());
    logger.SetServer("");
    EXPECT_TRUE(logger.SourceRegistered());  // same value: kept
    logger.SetServer("SRV01");
    EXPECT_FALSE(logger.SourceRegistered());
    EXPECT_NO_THROW(logger.LogMessage("remote", 4, 0, 0));  // not reachable: dropped
    EXPECT_FALSE(logger.SourceRegistered());
    logger.SetServer("");
    logger.LogMessage(std::vector<std::string>{"a", "b"}, 2, 1, 2);
    auto log = entries(sandbox);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["message"], "first");
    EXPECT_EQ(log[1]["message"], "a\r\nb");
    EXPECT_EQ(log[1]["strings"], nlohmann::json::array({"a", "b"}));
}
