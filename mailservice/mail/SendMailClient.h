#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mailservice/mail/AfterSendWork.h"
#include "mailservice/mail/CustomMailClient.h"
#include "mailservice/mail/SendMessageItems.h"

namespace vexa {

namespace MailOut {
class TMail;
}

enum class Tvx_Send_MailClient_DeliveryNotification { dnServerDefault, dnSuccess, dnFailure, dnDelayed, dnNever };
using Tvx_Send_MailClient_DeliveryNotifications = std::set<Tvx_Send_MailClient_DeliveryNotification>;

class Tvx_Send_MailClient;

// Run before / after each message is sent, with the client, the MailOut mail object in
// use and the item.
using Tvx_MailClient_SendMessageItem_SendEvent =
    std::function<void(Tvx_Send_MailClient& Sender, MailOut::TMail& aMailClient, Tvx_MailClient_SendMessageItem& aItem)>;

// Sends ready-made raw messages through one outgoing account with MailOut, in sessions
// of at most MaxMailsPerSession messages with a pause of MinutesBeforeNewSession minutes
// between sessions. Each item gets its result code, description, Message-ID and protocol.
class Tvx_Send_MailClient : public Tvx_Custom_MailClient {
public:
    struct TSessionLimits {
        std::int32_t MaxMailsPerSession = 0;       // 0 or less: no limit
        std::int32_t MinutesBeforeNewSession = 0;  // pause after a full session
    };
    // The log lines the component reported through its write-log event in one operation.
    using TLogList = TLogLines;

    // The subject and recipient of the test message unless set otherwise.
    static constexpr const char* DefaultCheckParamsSubject = "75C4F4F3-6808-488C-B0A2-34F91895AAB6";
    static constexpr const char* DefaultCheckParamsRecipientAddress = "mailservice-test@vexa-software.de";
    static constexpr const char* DefaultXMailer = "VEXA-Mailservice";

    Tvx_Send_MailClient();
    ~Tvx_Send_MailClient() override;

    // Sends every unhandled item of Messages; raises nothing of its own.
    void SendMails();
    // Sends one test message; true when the component reported success.
    bool TestConnectionParams() override;

    const TLogList& Log() const { return log_; }
    const TSessionLimits& SessionLimits() const { return sessionLimits_; }
    void SetSessionLimits(const TSessionLimits& v) { sessionLimits_ = v; }
    std::int32_t AuthType() const { return authType_; }
    void SetAuthType(std::int32_t v) { authType_ = v; }
    std::int32_t Protocol() const { return protocol_; }
    void SetProtocol(std::int32_t v) { protocol_ = v; }
    std::int32_t ConnectType() const { return connectType_; }
    void SetConnectType(std::int32_t v) { connectType_ = v; }
    const std::string& SenderAddress() const { return senderAddress_; }
    void SetSenderAddress(std::string v) { senderAddress_ = std::move(v); }
    const std::string& SenderName() const { return senderName_; }
    void SetSenderName(std::string v) { senderName_ = std::move(v); }
    const std::string& CheckParamsRecipientAddress() const { return checkRecipient_; }
    void SetCheckParamsRecipientAddress(std::string v) { checkRecipient_ = std::move(v); }
    const std::string& CheckParamsSubject() const { return checkSubject_; }
    void SetCheckParamsSubject(std::string v) { checkSubject_ = std::move(v); }
    const std::string& CheckParamsBodyText() const { return checkBody_; }
    void SetCheckParamsBodyText(std::string v) { checkBody_ = std::move(v); }
    Tvx_MailClient_SendMessageItems& Messages() { return messages_; }
    const Tvx_MailClient_SendMessageItems& Messages() const { return messages_; }
    const std::string& ReplyTo() const { return replyTo_; }
    void SetReplyTo(std::string v) { replyTo_ = std::move(v); }
    const std::string& ReturnPath() const { return returnPath_; }
    void SetReturnPath(std::string v) { returnPath_ = std::move(v); }
    const std::string& XMailer() const { return xMailer_; }
    void SetXMailer(std::string v) { xMailer_ = std::move(v); }
    const Tvx_Send_MailClient_DeliveryNotifications& DeliveryNotifications() const { return deliveryNotifications_; }
    void SetDeliveryNotifications(Tvx_Send_MailClient_DeliveryNotifications v) { deliveryNotifications_ = std::move(v); }
    const Tvx_MailClient_SendMessageItem_SendEvent& OnBeforeSendMessage() const { return onBeforeSend_; }
    void SetOnBeforeSendMessage(Tvx_MailClient_SendMessageItem_SendEvent v) { onBeforeSend_ = std::move(v); }
    const Tvx_MailClient_SendMessageItem_SendEvent& OnAfterSendMessage() const { return onAfterSend_; }
    void SetOnAfterSendMessage(Tvx_MailClient_SendMessageItem_SendEvent v) { onAfterSend_ = std::move(v); }

    // Asked during the pause between sessions (every 50 ms): true ends the pause at once
    // and the call, leaving the remaining items unhandled (e.g. the worker's terminate
    // request). TestConnectionParams also asks it while it waits for the server: true ends
    // the test at once (false); a message under way in SendMails is not cut short.
    void SetStopRequested(std::function<bool()> v) { stopRequested_ = std::move(v); }
    // Asked once every item of Messages has had its turn in a SendMails call: it may put
    // further items in the list's place (the handled ones may go) and answers true when
    // it did. The call goes on with them in the same session, counting on towards the
    // session limit, and its final error comes once at its end: a caller can read a long
    // queue in parts and still send it in one call.
    void SetMoreMessagesAction(std::function<bool()> v) { moreMessages_ = std::move(v); }
    // Off by default. On: the steps an after-send action queues (QueueAfterSendStep) run
    // while the next message goes out, one in each wait for the server: BeforeNextContent
    // steps while its envelope is answered, and any left before its content goes out, so
    // that what they record is final before the next message can be delivered; AnyTime
    // steps while its content is answered. A step may end the call with StopSending; the
    // message waiting for its content is then held back.
    void SetOverlapAfterSend(bool v) { overlapAfterSend_ = v; }
    // Ends SendMails after the message in hand: callable from any thread, also from an
    // after-send action or step. The items not sent stay unhandled.
    void StopSending() { stopSending_ = true; }
    // For an after-send action: work left to be done while the next message goes out
    // (see SetOverlapAfterSend); without overlap, or outside SendMails, it runs at once.
    // Each step should be short: it delays the reading of one server reply. A step's
    // exception goes to the exception action; the call goes on.
    void QueueAfterSendStep(TAfterSendStepKind aKind, std::function<void()> aStep);

    // Test seam: how long a session pause lasts per configured minute (60 s normally).
    void SetPauseMinute(std::chrono::milliseconds v) { pauseMinute_ = v; }
    // The code handed to the component for DeliveryNotifications.
    std::int32_t DeliveryNotificationCode() const;

protected:
    void DoBeforeSendMessage(MailOut::TMail& aMailClient, Tvx_MailClient_SendMessageItem& aItem);
    void DoAfterSendMessage(MailOut::TMail& aMailClient, Tvx_MailClient_SendMessageItem& aItem);
    void PrepareMail(MailOut::TMail& aMailClient, const std::string& aLogFileName);
    // What a session and the test message share: log file, time-out, protocol, security,
    // login, server and (when configured) proxy.
    void SetUpConnection(MailOut::TMail& aMailClient, const std::string& aLogFileName, const std::string& aPassword);

private:
    void sendAll(TEATempFile& sessionLog);
    // Runs the queued steps (the BeforeNextContent ones, or all) and reports what raised.
    void runAfterSendSteps(bool aAll);
    bool pauseBetweenSessions();
    bool stopRequested() const { return stopRequested_ && stopRequested_(); }

    TLogList log_;
    TSessionLimits sessionLimits_;
    std::int32_t authType_ = 0;
    std::int32_t protocol_ = 0;
    std::int32_t connectType_ = 0;
    std::string senderAddress_;
    std::string senderName_;
    std::string checkRecipient_ = DefaultCheckParamsRecipientAddress;
    std::string checkSubject_ = DefaultCheckParamsSubject;
    std::string checkBody_;
    Tvx_MailClient_SendMessageItems messages_;
    std::string replyTo_;
    std::string returnPath_;
    std::string xMailer_;
    Tvx_Send_MailClient_DeliveryNotifications deliveryNotifications_{Tvx_Send_MailClient_DeliveryNotification::dnServerDefault};
    Tvx_MailClient_SendMessageItem_SendEvent onBeforeSend_;
    Tvx_MailClient_SendMessageItem_SendEvent onAfterSend_;
    std::function<bool()> stopRequested_;
    std::function<bool()> moreMessages_;
    std::chrono::milliseconds pauseMinute_{60000};
    bool overlapAfterSend_ = false;
    std::atomic<bool> stopSending_{false};
    // The steps queued while SendMails overlaps them (queueing_), run by its thread.
    TAfterSendWork afterSendWork_;
    bool queueing_ = false;
    bool contentOut_ = false;  // the content of the message in hand has gone out
};

}  // namespace vexa
