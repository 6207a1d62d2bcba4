#include "mailservice/mailout/SmtpSession.h"

#include <algorithm>

#include "mailservice/mailout/Mail.h"
#include "mailservice/mailout/SmtpCommands.h"

namespace vexa::MailOut {

namespace {

bool accepted(const TSmtpReply& reply) { return reply.code / 100 == 2; }

// The server ended the session after it had asked for the content and before any of it
// went out: nothing of the message was delivered, and it may go on a new connection. The
// text says when the server spoke and, when it said something, its own line.
class ESessionEndedBeforeContent : public ESmtpFailure {
  public:
    ESessionEndedBeforeContent(bool aWithItsReply, const std::string& aServerLine)
        : ESmtpFailure(srTimeout, std::string(aWithItsReply
                                                  ? "The server ended the session in the same answer that asked "
                                                    "for the message's content"
                                                  : "The server ended the session while the message waited for "
                                                    "its content") +
                                      (aServerLine.empty() ? std::string() : " (server: " + aServerLine + ")")) {}
};

}  // namespace

TSmtpSession::TSmtpSession() = default;

TSmtpSession::~TSmtpSession() {
    if (connection_) connection_->Quit();
}

TSmtpResult TSmtpSession::Send(const TSmtpSettings& st, const TSmtpEnvelope& envelope, const std::string& message,
                               TSmtpLog& log, const THooks& hooks) {
    // The log is this send's only: whatever ends the send, the connection forgets it.
    struct Detach {
        std::unique_ptr<TSmtpConnection>& connection;
        ~Detach() {
            if (connection) connection->SetLog(nullptr);
        }
    } detach{connection_};
    // A kept connection serves only the settings it was opened with, and only while the
    // server keeps it open.
    if (connection_) {
        connection_->SetLog(&log);
        if (connection_->Settings() != st) {
            connection_->Quit();
            connection_.reset();
        } else if (!connection_->Idle()) {
            log.Line("* The server closed the kept connection; connecting anew");
            connection_.reset();
        }
    }
    TSmtpResult result;
    for (int attempt = 0;; ++attempt) {
        const bool reused = connection_ != nullptr;
        bool answered = false;
        result = {};
        try {
            if (!connection_) connection_ = std::make_unique<TSmtpConnection>(st, log);
            transact(*connection_, envelope, message, log, hooks, answered);
        } catch (const ESessionEndedBeforeContent& e) {
            connection_.reset();
            // The session was lost, not the message: it goes on a new connection (the
            // caller's work is done by now, so it does not wait again).
            if (attempt == 0) {
                log.Line("* " + std::string(e.what()) + "; sending it on a new connection");
                continue;
            }
            result = {e.Code(), e.what()};
        } catch (const ESmtpFailure& e) {
            result = {e.Code(), e.what()};
            if (connection_ && !connection_->Usable()) {
                connection_.reset();
                // A kept connection can break between two sends without a sign; when the
                // server answered nothing of this send, it goes again on a new connection.
                if (reused && !answered && attempt == 0) {
                    log.Line("* The kept connection broke; sending again on a new one");
                    continue;
                }
            }
        } catch (...) {
            // Anything else (a hook that raised, no memory) may have left the server
            // inside the transaction, waiting for content: the connection ends, so that
            // nothing of a later send goes into this message.
            connection_.reset();
            throw;
        }
        break;
    }
    if (connection_ && !st.keepConnection) {
        connection_->Quit();
        connection_.reset();
    }
    return result;
}

void TSmtpSession::transact(TSmtpConnection& conn, const TSmtpEnvelope& envelope, const std::string& message,
                            TSmtpLog& log, const THooks& hooks, bool& answered) {
    auto whileWaiting = [&hooks] {
        if (hooks.whileWaiting) hooks.whileWaiting();
    };
    const bool utf8 = conn.Offers("SMTPUTF8") &&
                      (!IsAscii(envelope.from) ||
                       std::any_of(envelope.recipients.begin(), envelope.recipients.end(),
                                   [](const std::string& r) { return !IsAscii(r); }));
    std::string notify;
    if (envelope.deliveryNotification != 0) {
        if (conn.Offers("DSN")) notify = NotifyParameter(envelope.deliveryNotification);
        else
            log.Line("* Delivery status notifications (" + std::to_string(envelope.deliveryNotification) +
                     ") are not requested: the server does not offer DSN");
    }
    // SIZE= counts what the server gets, the line ends made CR LF.
    const bool withSize = conn.Offers("SIZE");
    commands_ = MailFromCommand(envelope.from, withSize ? DataSize(message) : 0, withSize, utf8);
    std::size_t next = 0;  // where the message's next slice for the DATA phase starts

    if (conn.Offers("PIPELINING")) {
        // The envelope and DATA go out in one write; every reply is read before any is
        // judged, so that the stream stays in step whatever was refused.
        for (const std::string& r : envelope.recipients) commands_ += RcptToCommand(r, notify);
        commands_ += "DATA\r\n";
        conn.SendCommands(commands_);
        next = prepareData(message, 0);  // while the server answers
        whileWaiting();
        const TSmtpReply mail = conn.ReadReply();
        answered = true;
        std::size_t refusedRcpt = envelope.recipients.size();
        TSmtpReply rcptRefusal;
        for (std::size_t i = 0; i < envelope.recipients.size(); ++i) {
            TSmtpReply reply = conn.ReadReply();
            if (!accepted(reply) && refusedRcpt == envelope.recipients.size()) {
                refusedRcpt = i;
                rcptRefusal = std::move(reply);
            }
        }
        const TSmtpReply data = conn.ReadReply();
        const bool dataPending = data.code == 354;
        if (!accepted(mail)) refuse(conn, "MAIL failed", mail, dataPending);
        if (refusedRcpt < envelope.recipients.size()) refuse(conn, "RCPT failed", rcptRefusal, dataPending);
        if (!dataPending) refuse(conn, "DATA failed", data, false);
    } else {
        conn.SendCommands(commands_);
        whileWaiting();
        TSmtpReply reply = conn.ReadReply();
        answered = true;
        if (!accepted(reply)) refuse(conn, "MAIL failed", reply, false);
        for (const std::string& r : envelope.recipients) {
            conn.SendCommands(RcptToCommand(r, notify));
            whileWaiting();
            reply = conn.ReadReply();
            if (!accepted(reply)) refuse(conn, "RCPT failed", reply, false);
        }
        conn.SendCommands("DATA\r\n");
        next = prepareData(message, 0);  // while the server answers
        whileWaiting();
        reply = conn.ReadReply();
        if (reply.code != 354) refuse(conn, "DATA failed", reply, false);
    }
    // A server may say more right behind its "354" (a "421" as it gives up): whatever
    // came in the same read belongs to that moment, not to the waits after it.
    const bool spokeWithReply = conn.HasUnreadInput();

    if (hooks.contentGate && !hooks.contentGate()) {
        // The server waits for the content; only the end of the connection stops it from
        // delivering a message.
        conn.Drop();
        throw ESmtpFailure(srWithheld, "The message was held back before its content went out; the connection ends");
    }
    // The server may have ended the transaction with its "354" or while the caller's work
    // in the waits held the content back (a "421" before it closed): content sent now
    // would be lost, and the message taken for failed.
    if ((spokeWithReply || hooks.contentGate || hooks.whileWaiting) && !conn.Idle())
        throw ESessionEndedBeforeContent(spokeWithReply, conn.UnaskedLine());

    conn.SendData(data_);
    while (next < message.size()) {
        next = prepareData(message, next);
        conn.SendData(data_);
    }
    whileWaiting();
    const TSmtpReply end = conn.ReadReply();
    if (!accepted(end)) {
        // The reply to the message ends the transaction: nothing to reset.
        const std::int32_t code = end.code >= 400 ? srRejected : srFailed;
        throw ESmtpFailure(code, "Message refused: " + std::to_string(end.code) + " (server: " + end.lastLine + ")");
    }
    log.Line("* Message accepted (" + std::to_string(message.size()) + " bytes)");
}

std::size_t TSmtpSession::prepareData(const std::string& message, std::size_t from) {
    const std::size_t to = std::min(message.size(), from + kDataSlice);
    data_.clear();
    AppendMessageSlice(data_, message, from, to);
    if (to == message.size()) AppendEndOfData(data_, message);
    return to;
}

void TSmtpSession::refuse(TSmtpConnection& conn, const char* what, const TSmtpReply& reply, bool dataPending) {
    if (dataPending) {
        // The server already waits for the message, and nothing but the end of the
        // connection keeps it from delivering one to the recipients it accepted.
        conn.Drop();
    } else {
        try {
            conn.SendCommands("RSET\r\n");
            if (!accepted(conn.ReadReply())) conn.Drop();
        } catch (const ESmtpFailure&) {
            // The refusal below says what went wrong; the broken connection is dropped.
        }
    }
    const std::int32_t code = reply.code >= 400 ? srRejected : srFailed;
    throw ESmtpFailure(code, std::string(what) + ": " + std::to_string(reply.code) + " (server: " + reply.lastLine + ")");
}

}  // namespace vexa::MailOut
