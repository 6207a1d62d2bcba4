#include "mailservice/mail/SendMailClient.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "mailservice/mailout/Mail.h"

namespace vexa {

namespace {

std::int32_t notificationValue(Tvx_Send_MailClient_DeliveryNotification n) {
    switch (n) {
        case Tvx_Send_MailClient_DeliveryNotification::dnServerDefault: return 0;
        case Tvx_Send_MailClient_DeliveryNotification::dnSuccess: return 2;
        case Tvx_Send_MailClient_DeliveryNotification::dnFailure: return 4;
        case Tvx_Send_MailClient_DeliveryNotification::dnDelayed: return 8;
        case Tvx_Send_MailClient_DeliveryNotification::dnNever: return 16;
    }
    return 0;
}

// Past this size the session log is started anew between two messages.
constexpr std::uint64_t kLogRestartBytes = 1u << 20;

std::string sendResultLine(std::int32_t code, const std::string& description) {
    return "SendResult: " + std::to_string(code) + "  " + description;
}

}  // namespace

Tvx_Send_MailClient::Tvx_Send_MailClient() = default;
Tvx_Send_MailClient::~Tvx_Send_MailClient() = default;

std::int32_t Tvx_Send_MailClient::DeliveryNotificationCode() const {
    std::int32_t code = 0;
    for (auto n : deliveryNotifications_) code |= notificationValue(n);
    return code;
}

void Tvx_Send_MailClient::DoBeforeSendMessage(MailOut::TMail& aMailClient, Tvx_MailClient_SendMessageItem& aItem) {
    if (aItem.BeforeSendAction()) aItem.BeforeSendAction()(aMailClient, aItem);
    if (onBeforeSend_) onBeforeSend_(*this, aMailClient, aItem);
}

void Tvx_Send_MailClient::DoAfterSendMessage(MailOut::TMail& aMailClient, Tvx_MailClient_SendMessageItem& aItem) {
    if (aItem.AfterSendAction()) aItem.AfterSendAction()(aMailClient, aItem);
    if (onAfterSend_) onAfterSend_(*this, aMailClient, aItem);
}

void Tvx_Send_MailClient::SetUpConnection(MailOut::TMail& m, const std::string& aLogFileName,
                                          const std::string& aPassword) {
    m.SetLogFileName(aLogFileName);
    m.SetTimeout(ComponentTimeout());
    m.SetAsynchronous(0);
    m.SetAuthType(authType_);
    m.SetProtocol(protocol_);
    m.SetConnectType(connectType_);
    m.SetUserName(UserName());
    m.SetPassword(aPassword);
    m.SetServerAddr(Server());
    m.SetServerPort(Port());
    if (UseProxy()) {
        m.SetSocksProxyServer(SocksProxyServer());
        m.SetSocksProxyPort(SocksProxyPort());
        m.SetSocksProxyUser(SocksProxyUser());
        m.SetSocksProxyPassword(SocksProxyPassword());
        m.SetProxyProtocol(ProxyProtocol());
    }
}

void Tvx_Send_MailClient::PrepareMail(MailOut::TMail& m, const std::string& aLogFileName) {
    SetUpConnection(m, aLogFileName, GetPassword());  // the password is asked once per session
    m.SetKeepConnection(1);
    m.SetFromAddr(senderAddress_);
    m.SetFrom(senderName_);
    m.SetReplyTo(replyTo_);
    m.SetReturnPath(returnPath_);
    m.SetDeliveryNotification(0);
    m.SetOnWriteLog([this](MailOut::TMail&, const std::string& line) { log_.push_back(line); });
    for (auto n : deliveryNotifications_) m.SetDeliveryNotification(m.DeliveryNotification() | notificationValue(n));
}

bool Tvx_Send_MailClient::pauseBetweenSessions() {
    const std::int32_t minutes = sessionLimits_.MinutesBeforeNewSession;
    if (minutes <= 0) return !stopRequested();
    // A steady clock cannot wrap; the pause ends early only on a stop request. Capped at
    // ten years, so that no setting can overflow the clock's arithmetic.
    const auto pause = std::min<std::chrono::milliseconds>(pauseMinute_ * minutes, std::chrono::hours(24 * 3660));
    const auto deadline = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < deadline) {
        if (stopRequested()) return false;
        const auto left = deadline - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
    }
    return !stopRequested();
}

void Tvx_Send_MailClient::SendMails() {
    if (messages_.Empty()) return;
    try {
        // Deleted when the call ends, whatever happens.
        TEATempFile sessionLog(WorkingDir());
        try {
            sendAll(sessionLog);
        } catch (...) {
            sessionLog.CloseFileStream();
            throw;
        }
    } catch (const std::exception& e) {
        DoException(e);
    }
}

void Tvx_Send_MailClient::QueueAfterSendStep(TAfterSendStepKind aKind, std::function<void()> aStep) {
    if (queueing_) afterSendWork_.Queue(aKind, std::move(aStep));
    else aStep();
}

void Tvx_Send_MailClient::runAfterSendSteps(bool aAll) {
    if (aAll) afterSendWork_.RunAll();
    else afterSendWork_.RunAll(TAfterSendStepKind::BeforeNextContent);
    if (std::exception_ptr failure = afterSendWork_.TakeFailure()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            DoException(e);
        } catch (...) {
            DoException(std::runtime_error("An after-send step failed"));
        }
    }
}

void Tvx_Send_MailClient::sendAll(TEATempFile& sessionLog) {
    stopSending_ = false;
    // The steps the actions queue run on this thread while the next message's exchange
    // waits for the server; whatever ends the call, none is left behind.
    struct Steps {
        Tvx_Send_MailClient& client;
        explicit Steps(Tvx_Send_MailClient& c) : client(c) { client.queueing_ = client.overlapAfterSend_; }
        ~Steps() {
            client.queueing_ = false;
            try {
                client.runAfterSendSteps(true);
            } catch (...) {
                // The exception action itself raised while the call was ending on an error
                // of its own: that error is the one the caller hears of.
            }
        }
    } steps(*this);
    auto prepare = [&](MailOut::TMail& m) {
        PrepareMail(m, sessionLog.TempFileName());
        if (!overlapAfterSend_) return;
        // The envelope's waits are short and serve what must come before the content; the
        // wait for the content's reply is the longest and takes the rest.
        m.SetWhileWaiting([this] {
            afterSendWork_.RunOne(contentOut_ ? TAfterSendStepKind::AnyTime : TAfterSendStepKind::BeforeNextContent);
        });
        m.SetContentGate([this] {
            runAfterSendSteps(false);
            contentOut_ = true;
            return !stopSending_;
        });
    };
    auto mail = std::make_unique<MailOut::TMail>();
    log_.clear();
    prepare(*mail);
    std::int32_t counter = 0;
    bool errorsOccurred = false;
    // One message file serves the whole call, written over for each message; the session
    // log is read from where the last message's part ended.
    TEATempFile messageFile(WorkingDir());
    std::uint64_t logOffset = 0;

    // One turn over the list's unhandled items; false when the call is to end.
    auto sendList = [&]() -> bool {
        for (const Ivx_MailClient_SendMessageItem& itemRef : Enumerate(messages_.UnhandledMessages())) {
            if (stopSending_) return false;
            Tvx_MailClient_SendMessageItem& item = *itemRef;
            ++counter;
            // A message the component cannot load fails its own send (SendMail reports it);
            // a message file that cannot be written is no fault of the message (full or
            // unwritable folder) and ends the call, so the rest stays queued for a retry.
            {
                std::ostringstream text;
                item.SaveToStream(text, std::nullopt, true);
                messageFile.Rewrite(std::move(text).str());
                mail->LoadMessage(messageFile.TempFileName());
            }
            mail->SetMailer(xMailer_.empty() ? DefaultXMailer : xMailer_);
            DoBeforeSendMessage(*mail, item);

            try {
                mail->SetFromAddr(senderAddress_);
                mail->SetFrom(senderName_);
                mail->SetReplyTo(replyTo_);
                mail->SetReturnPath(returnPath_);
                contentOut_ = false;
                const std::int32_t result = mail->SendMail();
                // A send that failed before its content did not run the steps before it.
                if (overlapAfterSend_) runAfterSendSteps(false);
                if (result == MailOut::srWithheld)
                    return false;  // held back for a stop: the item stays unhandled
                item.SetSendResult(result);
                item.SetMessageID(mail->MessageID());
                if (result > 0) errorsOccurred = true;
                item.SetHandled(true);
                if (result != 0) item.SetSendResultDescription(mail->GetLastErrDescription());

                TLogLines lines = SplitLogLines(sessionLog.ReadContentFrom(logOffset));
                lines.insert(lines.begin(), sendResultLine(result, item.SendResultDescription()));
                DoLogChanged(lines);
                item.SetSendProtocol(JoinLogLines(lines));
                // The log starts anew now and then, so that a long call does not fill the folder.
                if (logOffset > kLogRestartBytes) {
                    sessionLog.ClearLogFile();
                    logOffset = 0;
                }

                DoAfterSendMessage(*mail, item);
                if (result != 0) EEAException::RaiseIt(sendResultLine(result, item.SendResultDescription()));
            } catch (const std::exception& e) {
                DoException(e);
            }

            if (sessionLimits_.MaxMailsPerSession > 0 && counter == sessionLimits_.MaxMailsPerSession) {
                // The session's work is done before its pause: the password query of the next
                // session may need what the steps use.
                runAfterSendSteps(true);
                mail.reset();
                if (stopSending_ || !pauseBetweenSessions())
                    return false;  // stopped: the rest stays unhandled
                mail = std::make_unique<MailOut::TMail>();
                prepare(*mail);
                counter = 0;
            }
        }
        return true;
    };
    // Before the list is given further items, the steps still queued for its items run:
    // what waits for a content that never came (a list of refused mails) stays within one
    // list's worth.
    auto more = [&] {
        runAfterSendSteps(true);
        return !stopSending_ && moreMessages_();
    };
    while (sendList() && !stopSending_ && moreMessages_ && more()) {
    }
    runAfterSendSteps(true);
    mail.reset();
    if (errorsOccurred) EEAException::RaiseIt("Errors occurred while sending messages!");
    TLogLines rest = SplitLogLines(sessionLog.ReadContentFrom(logOffset));
    if (!rest.empty()) DoLogChanged(rest);
    sessionLog.ClearLogFile();
}

bool Tvx_Send_MailClient::TestConnectionParams() {
    bool result = false;
    try {
        TEATempFile sessionLog(WorkingDir());
        sessionLog.SetFileChangedAction([this](TEATempFile& f) {
            TLogLines lines = SplitLogLines(f.ReadContent());
            DoLogChanged(lines);
        });
        auto mail = std::make_unique<MailOut::TMail>();
        log_.clear();
        mail->SetOnWriteLog([this](MailOut::TMail&, const std::string& line) { log_.push_back(line); });
        // Runs whether the send worked or not; an error here replaces the send's.
        auto finish = [&] {
            mail.reset();
            TLogLines lines = SplitLogLines(sessionLog.ReadContent());
            DoLogChanged(lines);
        };
        try {
            SetUpConnection(*mail, sessionLog.TempFileName(), GetPassword());
            // Only a test message: cut short, it is no mail lost or sent twice.
            mail->SetStopRequested(stopRequested_);
            mail->SetFromAddr(senderAddress_);
            mail->SetFrom(senderName_);
            mail->AddRecipient("", checkRecipient_, MailOut::rkTo);
            mail->SetBodyFormat(1);
            mail->SetSubject(checkSubject_);
            mail->SetMailer(xMailer_.empty() ? DefaultXMailer : xMailer_);
            mail->SetBodyText(checkBody_.empty() ? "Test message from " + mail->FromAddr() : checkBody_);
            if (mail->SendMail() != 0) EEAException::RaiseIt(mail->GetLastErrDescription());
            result = true;
        } catch (...) {
            finish();
            throw;
        }
        finish();
    } catch (const std::exception& e) {
        result = false;
        DoException(e);
    }
    return result;
}

}  // namespace vexa
