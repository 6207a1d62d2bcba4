#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mailservice/mail/MessageItem.h"

namespace vexa {

namespace MailOut {
class TMail;
}

class Tvx_MailClient_SendMessageItem;

// Run just before / just after the send client sends the item, with the MailOut mail
// object in use and the item.
using Tvx_MailClient_SendMessageItem_SendAction =
    std::function<void(MailOut::TMail& aMailClient, Tvx_MailClient_SendMessageItem& aItem)>;

// One message to send and, once the send client has handled it, its outcome.
class Tvx_MailClient_SendMessageItem : public Tvx_MailClient_BaseMessageItem {
public:
    Tvx_MailClient_SendMessageItem(std::string aRaw_Message, bool aHandled)
        : Tvx_MailClient_BaseMessageItem(std::move(aRaw_Message)), handled_(aHandled) {}

    bool Handled() const { return handled_; }
    void SetHandled(bool value) { handled_ = value; }
    std::int32_t SendResult() const { return sendResult_; }
    void SetSendResult(std::int32_t value) { sendResult_ = value; }
    const std::string& SendResultDescription() const { return sendResultDescription_; }
    void SetSendResultDescription(std::string value) { sendResultDescription_ = std::move(value); }
    bool ReadReceipt() const { return readReceipt_; }
    void SetReadReceipt(bool value) { readReceipt_ = value; }
    const Tvx_MailClient_SendMessageItem_SendAction& BeforeSendAction() const { return beforeSend_; }
    void SetBeforeSendAction(Tvx_MailClient_SendMessageItem_SendAction value) { beforeSend_ = std::move(value); }
    const Tvx_MailClient_SendMessageItem_SendAction& AfterSendAction() const { return afterSend_; }
    void SetAfterSendAction(Tvx_MailClient_SendMessageItem_SendAction value) { afterSend_ = std::move(value); }
    const std::string& SendProtocol() const { return sendProtocol_; }
    void SetSendProtocol(std::string value) { sendProtocol_ = std::move(value); }
    const std::string& MessageID() const { return messageID_; }
    void SetMessageID(std::string value) { messageID_ = std::move(value); }

private:
    bool handled_ = false;
    std::int32_t sendResult_ = 0;
    std::string sendResultDescription_;
    bool readReceipt_ = false;
    Tvx_MailClient_SendMessageItem_SendAction beforeSend_;
    Tvx_MailClient_SendMessageItem_SendAction afterSend_;
    std::string sendProtocol_;
    std::string messageID_;
};

using Ivx_MailClient_SendMessageItem = std::shared_ptr<Tvx_MailClient_SendMessageItem>;

}  // namespace vexa
