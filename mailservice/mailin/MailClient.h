#pragma once
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mailservice/mailin/Mail.h"
#include "mailservice/mailin/MailInfo.h"
#include "mailservice/mailin/MailServer.h"

namespace vexa::MailIn {

class TMailClient;
// Event of the mail client object: raised on the calling thread inside its calls; setting
// Cancel to true stops the running call, which then raises EMailInException.
using TMailClientEvent = std::function<void(TMailClient& sender, bool& Cancel)>;
// A message of GetMails has arrived; a failure of one message (it is gone, or POP3 could
// not read it).
using TMailArrived = std::function<void(const TMailInfo& info, IMail mail)>;
using TMailFailed = std::function<void(const TMailInfo& info, const std::exception& error)>;

// The mail client object: reads one mailbox (INBOX) by POP3 or IMAP4 over libcurl, one
// connection per session (Connect .. Quit). EWS, WebDAV and MsGraph are not supported and
// fail in Connect with an error that names the protocol.
//
// TLS peers are verified against the system's CA store; the environment variable
// VEXA_MAIL_CA_FILE names another CA bundle to verify against instead.
class TMailClient {
  public:
    TMailClient();
    ~TMailClient();
    TMailClient(const TMailClient&) = delete;
    TMailClient& operator=(const TMailClient&) = delete;

    int Timeout = 60;  // seconds: connecting, and the longest silence of the server

    TMailClientEvent OnAuthorized, OnConnected, OnIdle, OnQuit, OnReceiveResponse, OnReceivingDataStream,
        OnSecuring, OnSendCommand, OnSendingDataStream;

    // Connects and logs in; a session already open is quit first.
    void Connect(const TMailServer& server);
    IGetMailInfosParamType& GetMailInfosParam();
    IMailInfoCollection GetMailInfoList();
    IMail GetMail(const TMailInfo& info);
    // Downloads these messages, in the order given, and hands each to onMail as soon as it
    // has arrived, so that memory holds one message whatever their number. IMAP fetches
    // many per command. A message that cannot be had goes to onFailure (raised when none is
    // given) and the others follow; what onMail raises ends the call, the session stays usable.
    void GetMails(const std::vector<IMailInfo>& infos, const TMailArrived& onMail, const TMailFailed& onFailure = {});
    // Marks the message deleted; it is gone once the session is quit.
    void Delete(const TMailInfo& info);
    // Ends the session (expunges IMAP deletions, QUIT / LOGOUT). Nothing happens without one.
    void Quit();
    // The whole (masked) protocol conversation of this object.
    std::string Conversation() const;

    bool Connected() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vexa::MailIn
