#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/Exception.h"
#include "mailservice/mail/MessageFiles.h"

namespace vexa {

// Every error the mail clients raise themselves.
class EEAException : public Exception {
public:
    using Exception::Exception;
    [[noreturn]] static void RaiseIt(const std::string& aExceptionMessage) { throw EEAException(aExceptionMessage); }
};

// A received message whose data failed to be read into its item.
class EEARetrieveMessageDataException : public EEAException {
public:
    using EEAException::EEAException;
    [[noreturn]] static void RaiseIt(const std::string& aExceptionMessage) {
        throw EEARetrieveMessageDataException(aExceptionMessage);
    }
};

// The run-time library's abstract-call error.
class EAbstractError : public Exception {
public:
    EAbstractError() : Exception("Abstract Error") {}
};

class Tvx_Custom_MailClient;

using TLogLines = std::vector<std::string>;

// Callbacks come in pairs, an event and an action with the same parameters; the action
// runs first. The first parameter is the client itself.
using Tvx_MailClient_ExceptionEvent = std::function<void(Tvx_Custom_MailClient& Sender, const std::exception& aException)>;
using Tvx_MailClient_ExceptionAction = Tvx_MailClient_ExceptionEvent;
// aLogData belongs to the client and is valid during the call only; a callback may
// change the lines (what it leaves is what the client keeps).
using Tvx_MailClient_LogChangedEvent = std::function<void(Tvx_Custom_MailClient& Sender, TLogLines& aLogData)>;
using Tvx_MailClient_LogChangedAction = Tvx_MailClient_LogChangedEvent;
// aPassword in and out: the callback may replace it.
using Tvx_EmailClient_QueryPasswordEvent = std::function<void(Tvx_Custom_MailClient& Sender, std::string& aPassword)>;
using Tvx_EmailClient_QueryPasswordAction = Tvx_EmailClient_QueryPasswordEvent;

// What the send and receive clients share: server, credentials, proxy, working folder,
// time-out and the three callback pairs. A client is used by one thread; its main
// operations never raise to their caller: every error goes to the exception callbacks.
class Tvx_Custom_MailClient {
public:
    using TEATempFile = vexa::TEATempFile;

    Tvx_Custom_MailClient();
    virtual ~Tvx_Custom_MailClient() = default;
    Tvx_Custom_MailClient(const Tvx_Custom_MailClient&) = delete;
    Tvx_Custom_MailClient& operator=(const Tvx_Custom_MailClient&) = delete;

    // Overridden by the send and receive clients; the base raises EAbstractError.
    virtual bool TestConnectionParams();

    const Tvx_MailClient_ExceptionEvent& OnException() const { return onException_; }
    void SetOnException(Tvx_MailClient_ExceptionEvent v) { onException_ = std::move(v); }
    const Tvx_MailClient_ExceptionAction& ExceptionAction() const { return exceptionAction_; }
    void SetExceptionAction(Tvx_MailClient_ExceptionAction v) { exceptionAction_ = std::move(v); }
    const Tvx_MailClient_LogChangedEvent& OnLogChanged() const { return onLogChanged_; }
    void SetOnLogChanged(Tvx_MailClient_LogChangedEvent v) { onLogChanged_ = std::move(v); }
    const Tvx_MailClient_LogChangedAction& LogChangedAction() const { return logChangedAction_; }
    void SetLogChangedAction(Tvx_MailClient_LogChangedAction v) { logChangedAction_ = std::move(v); }
    const Tvx_EmailClient_QueryPasswordEvent& OnQueryPassword() const { return onQueryPassword_; }
    void SetOnQueryPassword(Tvx_EmailClient_QueryPasswordEvent v) { onQueryPassword_ = std::move(v); }
    const Tvx_EmailClient_QueryPasswordAction& QueryPasswordAction() const { return queryPasswordAction_; }
    void SetQueryPasswordAction(Tvx_EmailClient_QueryPasswordAction v) { queryPasswordAction_ = std::move(v); }

    // Folder of the client's temporary files (default: the temp folder with a trailing
    // '/'); not checked here: a missing folder sends the files to the temp folder.
    const std::string& WorkingDir() const { return workingDir_; }
    void SetWorkingDir(const std::string& value);
    const std::string& Server() const { return server_; }
    void SetServer(std::string v) { server_ = std::move(v); }
    std::int32_t Port() const { return port_; }
    void SetPort(std::int32_t v) { port_ = v; }
    const std::string& UserName() const { return userName_; }
    void SetUserName(std::string v) { userName_ = std::move(v); }
    // Never handed to a component directly: only through GetPassword.
    const std::string& UserPassword() const { return userPassword_; }
    void SetUserPassword(std::string v) { userPassword_ = std::move(v); }
    const std::string& SocksProxyServer() const { return socksProxyServer_; }
    void SetSocksProxyServer(std::string v) { socksProxyServer_ = std::move(v); }
    std::int32_t SocksProxyPort() const { return socksProxyPort_; }
    void SetSocksProxyPort(std::int32_t v) { socksProxyPort_ = v; }
    const std::string& SocksProxyUser() const { return socksProxyUser_; }
    void SetSocksProxyUser(std::string v) { socksProxyUser_ = std::move(v); }
    const std::string& SocksProxyPassword() const { return socksProxyPassword_; }
    void SetSocksProxyPassword(std::string v) { socksProxyPassword_ = std::move(v); }
    std::int32_t ProxyProtocol() const { return proxyProtocol_; }
    void SetProxyProtocol(std::int32_t v) { proxyProtocol_ = v; }
    std::int32_t TimeoutSec() const { return timeoutSec_; }
    void SetTimeoutSec(std::int32_t v) { timeoutSec_ = v; }

protected:
    // Action first, then event. None of them catches anything.
    void DoException(const std::exception& aException);
    void DoLogChanged(TLogLines& aLogData);
    void DoQueryPassword(std::string& aPassword);
    // A copy of UserPassword passed through the password callbacks (asked anew each time
    // a component object is set up); UserPassword itself is not changed.
    std::string GetPassword();
    // The time-out handed to a component: TimeoutSec, or 60 for the largest 32-bit value.
    std::int32_t ComponentTimeout() const;
    // Whether the proxy settings go to a component at all.
    bool UseProxy() const { return !socksProxyServer_.empty() && socksProxyPort_ > 0; }

private:
    Tvx_MailClient_ExceptionEvent onException_;
    Tvx_MailClient_ExceptionAction exceptionAction_;
    Tvx_MailClient_LogChangedEvent onLogChanged_;
    Tvx_MailClient_LogChangedAction logChangedAction_;
    Tvx_EmailClient_QueryPasswordEvent onQueryPassword_;
    Tvx_EmailClient_QueryPasswordAction queryPasswordAction_;
    std::string workingDir_;
    std::string server_;
    std::int32_t port_ = 0;
    std::string userName_;
    std::string userPassword_;
    std::string socksProxyServer_;
    std::int32_t socksProxyPort_ = 0;
    std::string socksProxyUser_;
    std::string socksProxyPassword_;
    std::int32_t proxyProtocol_ = 0;
    std::int32_t timeoutSec_ = 60;
};

// Splits a log file's text into lines (CR LF, LF or CR); no trailing empty line.
TLogLines SplitLogLines(const std::string& text);
// The lines joined with CR LF after each line (the string list's Text).
std::string JoinLogLines(const TLogLines& lines);

}  // namespace vexa
