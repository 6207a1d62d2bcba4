#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/StringList.h"
#include "mailservice/mail/CustomMailClient.h"
#include "mailservice/mail/ReceiveMessageItems.h"
#include "mailservice/mailin/Mail.h"
#include "mailservice/mailin/MailInfo.h"

namespace vexa {

namespace MailIn {
class TMailClient;
class TMailServer;
}  // namespace MailIn

class Tvx_Receive_MailClient;

// Server-side filters of RetrieveMails. A setter stores a value and marks it only when it
// differs from the stored one; retrieval looks only at the marks.
class Tvx_Receive_MailClient_MailFilterOptions {
  public:
    enum TOptionsAssignedValue : unsigned {
        avDateRangeSince = 0,
        avDateRangeBefore = 1,
        avSenderContains = 2,
        avToOrCcContains = 3,
        avSubjectContains = 4,
        avBodyContains = 5,
        avHeaderContains = 6,
        avUnreadedOnly = 7,
        avReadedOnly = 8,
        avOrderByDateTime = 9,
    };
    using TOptionsAssignedValues = std::uint16_t;  // bit n = mark n

    double DateRangeSince() const { return FDateRangeSince; }
    void SetDateRangeSince(double aValue);
    double DateRangeBefore() const { return FDateRangeBefore; }
    void SetDateRangeBefore(double aValue);
    const std::string& SenderContains() const { return FSenderContains; }
    void SetSenderContains(const std::string& aValue);
    const std::string& ToOrCcContains() const { return FToOrCcContains; }
    void SetToOrCcContains(const std::string& aValue);
    const std::string& SubjectContains() const { return FSubjectContains; }
    void SetSubjectContains(const std::string& aValue);
    const std::string& BodyContains() const { return FBodyContains; }
    void SetBodyContains(const std::string& aValue);
    const std::string& HeaderContains() const { return FHeaderContains; }
    void SetHeaderContains(const std::string& aValue);
    // Exclude each other: a change of either removes both marks, then adds its own.
    bool UnreadedOnly() const { return FUnreadedOnly; }
    void SetUnreadedOnly(bool aValue);
    bool ReadedOnly() const { return FReadedOnly; }
    void SetReadedOnly(bool aValue);
    bool OrderByDateTime() const { return FOrderByDateTime; }
    void SetOrderByDateTime(bool aValue);

    bool Assigned(TOptionsAssignedValue aValue) const { return (FAssignedValues >> aValue) & 1u; }
    TOptionsAssignedValues AssignedValues() const { return FAssignedValues; }
    void ClearAssignedValues() { FAssignedValues = 0; }

    // Hands the marked values to the component's mail-info parameters and sets its options.
    void ApplyTo(MailIn::IGetMailInfosParamType& aParam) const;

  private:
    void mark(TOptionsAssignedValue v) {
        FAssignedValues = static_cast<TOptionsAssignedValues>(FAssignedValues | (1u << v));
    }
    void unmark(TOptionsAssignedValue v) {
        FAssignedValues = static_cast<TOptionsAssignedValues>(FAssignedValues & ~(1u << v));
    }
    void setText(std::string& field, const std::string& value, TOptionsAssignedValue v);
    // UnreadedOnly and ReadedOnly: a change removes both marks, then adds its own.
    void setExclusive(bool& field, bool value, TOptionsAssignedValue v);

    double FDateRangeSince = 0;
    double FDateRangeBefore = 0;
    std::string FSenderContains;
    std::string FToOrCcContains;
    std::string FSubjectContains;
    std::string FBodyContains;
    std::string FHeaderContains;
    TOptionsAssignedValues FAssignedValues = 0;
    bool FUnreadedOnly = false;
    bool FOrderByDateTime = false;
    bool FReadedOnly = false;
};

// Notification event / action: the sender only.
using Tvx_MailClientNotifyEvent = std::function<void(Tvx_Receive_MailClient& Sender)>;
using Tvx_MailClientEventAction = Tvx_MailClientNotifyEvent;
// The callback adds the UIDLs already known, one per line (the list compares case-sensitively).
using Tvx_EMailClient_QryUIDLList_Event =
    std::function<void(Tvx_Receive_MailClient& Sender, TStringList& aUIDLList)>;
using Tvx_EMailClient_QryUIDLList_Action = Tvx_EMailClient_QryUIDLList_Event;
using Tvx_EMailClient_QryDeleteMailFromServer_Event =
    std::function<void(Tvx_Receive_MailClient& Sender, const std::string& aUIDL, bool& aDeleteFromServer)>;
using Tvx_EMailClient_QryDeleteMailFromServer_Action = Tvx_EMailClient_QryDeleteMailFromServer_Event;
using Tvx_Receive_MailClient_ItemReceived_Event = std::function<void(
    Tvx_Receive_MailClient& Sender, const Ivx_MailClient_ReceiveMessageItem& aItem, bool& Handled)>;
using Tvx_Receive_MailClient_ItemReceived_Action = Tvx_Receive_MailClient_ItemReceived_Event;

// Reads one incoming account with MailIn: DeleteMail removes messages by UIDL,
// RetrieveMails lists (filtered), skips known UIDLs (not for POP3), downloads and hands
// over each message as a receive item; TestConnectionParams connects, logs in and quits.
// Every operation opens and closes its own connection, reports the component's (masked)
// conversation through the log callbacks and every error through the exception callbacks;
// a connection is cut after five minutes without protocol activity.
class Tvx_Receive_MailClient : public Tvx_Custom_MailClient {
  public:
    static constexpr std::uint64_t IdleCutOffMSec = 300000;

    Tvx_Receive_MailClient();
    ~Tvx_Receive_MailClient() override;

    // Deletes on the server every message whose UIDL is in aUIDLs (exact comparison).
    void DeleteMail(const std::vector<std::string>& aUIDLs);
    void RetrieveMails();
    bool TestConnectionParams() override;
    // The millisecond clock the idle cut-off reads: a steady clock unless a test puts in
    // one of its own.
    void SetTickSource(std::function<std::uint64_t()> aSource) { FTickSource = std::move(aSource); }
    // Asked between two messages and while the server is waited for: once it answers
    // true, no further message is handed over, the session is closed without waiting for
    // the rest of a reply, and the operation ends quietly (what was handed over stays
    // handed over; the rest is fetched another time). TestConnectionParams then answers
    // false.
    void SetStopRequested(std::function<bool()> aStopRequested) { FStopRequested = std::move(aStopRequested); }

    std::int32_t AuthType() const { return FAuthType; }
    void SetAuthType(std::int32_t v) { FAuthType = v; }
    std::int32_t Protocol() const { return FProtocol; }  // 0 POP3, 1 IMAP4, ...
    void SetProtocol(std::int32_t v) { FProtocol = v; }
    bool SSLConnection() const { return FSSLConnection; }
    void SetSSLConnection(bool v) { FSSLConnection = v; }
    std::int32_t SSLType() const { return FSSLType; }
    void SetSSLType(std::int32_t v) { FSSLType = v; }
    Tvx_MailClient_ReceiveMessageItems& Messages() { return FMessages; }
    const Tvx_MailClient_ReceiveMessageItems& Messages() const { return FMessages; }
    Tvx_Receive_MailClient_MailFilterOptions& FilterOptions() { return FFilterOptions; }

    void SetOnConnected(Tvx_MailClientNotifyEvent v) { FOnConnected = std::move(v); }
    void SetOnConnectedAction(Tvx_MailClientEventAction v) { FOnConnectedAction = std::move(v); }
    void SetOnReceiveResponse(Tvx_MailClientNotifyEvent v) { FOnReceiveResponse = std::move(v); }
    void SetOnReceiveResponseAction(Tvx_MailClientEventAction v) { FOnReceiveResponseAction = std::move(v); }
    void SetOnSendCommand(Tvx_MailClientNotifyEvent v) { FOnSendCommand = std::move(v); }
    void SetOnSendCommandAction(Tvx_MailClientEventAction v) { FOnSendCommandAction = std::move(v); }
    void SetOnIdle(Tvx_MailClientNotifyEvent v) { FOnIdle = std::move(v); }
    void SetOnOnIdleAction(Tvx_MailClientEventAction v) { FOnIdleAction = std::move(v); }
    void SetOnQryUIDLList(Tvx_EMailClient_QryUIDLList_Event v) { FOnQryUIDLList = std::move(v); }
    void SetOnQryUIDLListAction(Tvx_EMailClient_QryUIDLList_Action v) { FOnQryUIDLListAction = std::move(v); }
    void SetOnQryDeleteMailFromServer(Tvx_EMailClient_QryDeleteMailFromServer_Event v) {
        FOnQryDeleteMailFromServer = std::move(v);
    }
    void SetOnQryDeleteMailFromServerAction(Tvx_EMailClient_QryDeleteMailFromServer_Action v) {
        FOnQryDeleteMailFromServerAction = std::move(v);
    }
    void SetOnItemReceived(Tvx_Receive_MailClient_ItemReceived_Event v) { FOnItemReceived = std::move(v); }
    void SetOnItemReceivedAction(Tvx_Receive_MailClient_ItemReceived_Action v) {
        FOnItemReceivedAction = std::move(v);
    }

  private:
    void bindEvents(MailIn::TMailClient& aClient);
    void stamp();
    void applyServerSettings(MailIn::TMailServer& aServer);
    void applyProxy(MailIn::TMailServer& aServer) const;
    // Quit, then hand the conversation to the log callbacks (a failure of that is ignored).
    void closeSession(MailIn::TMailClient& aClient);
    // One session for an operation: connected with the account's settings and proxy,
    // aWork run on it, the session closed on every path; a failure reaches the
    // exception events.
    void inSession(const std::function<void(MailIn::TMailClient& aClient)>& aWork);
    // Makes the receive item of a downloaded message and hands it over.
    void handOver(const MailIn::TMailInfo& aInfo, const MailIn::IMail& aMail);

    std::uint64_t tickCount() const;
    bool stopRequested() const { return FStopRequested && FStopRequested(); }

    std::uint64_t FIdleTime = 0;
    std::function<std::uint64_t()> FTickSource;
    std::function<bool()> FStopRequested;
    std::int32_t FAuthType = 0;
    std::int32_t FProtocol = 0;
    bool FSSLConnection = false;
    std::int32_t FSSLType = 0;
    Tvx_MailClient_ReceiveMessageItems FMessages;
    Tvx_Receive_MailClient_MailFilterOptions FFilterOptions;
    Tvx_MailClientNotifyEvent FOnConnected;
    Tvx_MailClientEventAction FOnConnectedAction;
    Tvx_MailClientEventAction FOnReceiveResponseAction;
    Tvx_MailClientNotifyEvent FOnReceiveResponse;
    Tvx_MailClientEventAction FOnSendCommandAction;
    Tvx_MailClientNotifyEvent FOnSendCommand;
    Tvx_MailClientEventAction FOnIdleAction;
    Tvx_MailClientNotifyEvent FOnIdle;
    Tvx_EMailClient_QryUIDLList_Event FOnQryUIDLList;
    Tvx_EMailClient_QryUIDLList_Action FOnQryUIDLListAction;
    Tvx_EMailClient_QryDeleteMailFromServer_Event FOnQryDeleteMailFromServer;
    Tvx_EMailClient_QryDeleteMailFromServer_Action FOnQryDeleteMailFromServerAction;
    Tvx_Receive_MailClient_ItemReceived_Event FOnItemReceived;
    Tvx_Receive_MailClient_ItemReceived_Action FOnItemReceivedAction;
};

}  // namespace vexa
