#include "mailservice/mailout/SmtpSession.h"

#include <algorithm>

#include "mailservice/mailout/Mail.h"
#include "mailservice/mailout/SmtpCommands.h"

namespace vexa::MailOut {

namespace {

bool accepted(const TSmtpReply& reply) { return reply.code / 100 == 2; }

// The session was lost before the message was delivered: the server said "421" (wherever
// in the transaction, the reply to the content's end included: a 4xx there means the
// message was not taken), or it ended the connection before it could have read the
// content's end. Nothing of the message was delivered; it may go on a new connection.
class ESessionLost : public ESmtpFailure {
  public:
    using ESmtpFailure::ESmtpFailure;
};

std::string serverSaid(const std::string& aLine) {
    return aLine.empty() ? std::string() : " (server: " + aLine + ")";
}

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
            if (!connection) return;
            connection->SetLog(nullptr);
            connection->SetStopRequested({});
        }
    } detach{connection_};
    // A kept connection serves only the settings it was opened with, and only while the
    // server keeps it open.
    if (connection_) {
        connection_->SetLog(&log);
        connection_->SetStopRequested(hooks.stopRequested);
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
        bool contentSent = false;
        result = {};
        // A lost session costs the connection, not the message: it goes once more on a
        // new connection (the caller's work is done by now, so it does not wait again),
        // and fails only when the second session is lost as well.
        auto lostSession = [&](const ESmtpFailure& e) {
            connection_.reset();
            if (attempt == 0) {
                log.Line("* " + std::string(e.what()) + "; sending it on a new connection");
                return true;
            }
            result = {e.Code(), e.what()};
            return false;
        };
        try {
            if (!connection_) connection_ = std::make_unique<TSmtpConnection>(st, log, hooks.stopRequested);
            transact(*connection_, envelope, message, log, hooks, answered, contentSent);
        } catch (const ESessionLost& e) {
            if (lostSession(e)) continue;
        } catch (const ESmtpConnectionLost& e) {
            // The content's end went into the socket, but a server that closed with its
            // "354" (or while the content travelled) never had it: what its side had not
            // acknowledged when it closed, it never read. A reset cannot tell a server that
            // read the end from one that never did: the mail is the sender's until the
            // reply to its end, so it goes once more (never a third time).
            const bool serverHadTheEnd = contentSent && connection_->ServerHadAllSent();
            if (!serverHadTheEnd) {
                // The server's last words (its "421" as it closed) explain the loss.
                const std::string before = contentSent ? " before the server had the message's end" : "";
                const ESessionLost lost(e.Code(), e.what() + before + serverSaid(connection_->LastWords()));
                if (lostSession(lost)) continue;
            } else {
                // The server had the content's end and gave no reply: it may have
                // delivered the message, so it is not sent again.
                result = {e.Code(), e.what()};
                connection_.reset();
            }
        } catch (const ESmtpFailure& e) {
            result = {e.Code(), e.what()};
            if (connection_ && !connection_->Usable()) {
                connection_.reset();
                // A kept connection can break between two sends without a sign (no reply
                // ever comes); when the server answered nothing of this send, it goes again
                // on a new connection.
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
                            TSmtpLog& log, const THooks& hooks, bool& answered, bool& contentSent) {
    auto whileWaiting = [&hooks] {
        if (hooks.whileWaiting) hooks.whileWaiting();
    };
    // Every reply goes through here: a "421" ends the session wherever it comes, before
    // the content, with the "354" or as the answer to the content's end.
    auto readReply = [&](const char* what) {
        TSmtpReply reply = conn.ReadReply();
        answered = true;
        if (reply.code == 421) {
            conn.Drop();
            throw ESessionLost(srRejected, std::string(what) + ": 421" + serverSaid(reply.lastLine));
        }
        return reply;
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
        const TSmtpReply mail = readReply("MAIL failed");
        std::size_t refusedRcpt = envelope.recipients.size();
        TSmtpReply rcptRefusal;
        for (std::size_t i = 0; i < envelope.recipients.size(); ++i) {
            TSmtpReply reply = readReply("RCPT failed");
            if (!accepted(reply) && refusedRcpt == envelope.recipients.size()) {
                refusedRcpt = i;
                rcptRefusal = std::move(reply);
            }
        }
        const TSmtpReply data = readReply("DATA failed");
        const bool dataPending = data.code == 354;
        if (!accepted(mail)) refuse(conn, "MAIL failed", mail, dataPending);
        if (refusedRcpt < envelope.recipients.size()) refuse(conn, "RCPT failed", rcptRefusal, dataPending);
        if (!dataPending) refuse(conn, "DATA failed", data, false);
    } else {
        conn.SendCommands(commands_);
        whileWaiting();
        TSmtpReply reply = readReply("MAIL failed");
        if (!accepted(reply)) refuse(conn, "MAIL failed", reply, false);
        for (const std::string& r : envelope.recipients) {
            conn.SendCommands(RcptToCommand(r, notify));
            whileWaiting();
            reply = readReply("RCPT failed");
            if (!accepted(reply)) refuse(conn, "RCPT failed", reply, false);
        }
        conn.SendCommands("DATA\r\n");
        next = prepareData(message, 0);  // while the server answers
        whileWaiting();
        reply = readReply("DATA failed");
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
    // Whether it said so with its "354" or long after it, it said so before the content
    // was taken.
    if ((spokeWithReply || hooks.contentGate || hooks.whileWaiting) && !conn.Idle())
        throw ESessionLost(srTimeout, "The server ended the session before it took the message's content" +
                                          serverSaid(conn.UnaskedLine()));

    conn.SendData(data_);
    while (next < message.size()) {
        next = prepareData(message, next);
        conn.SendData(data_);
    }
    contentSent = true;
    whileWaiting();
    const TSmtpReply end = readReply("Message refused");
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
