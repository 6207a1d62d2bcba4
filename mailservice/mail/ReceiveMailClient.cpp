#include "mailservice/mail/ReceiveMailClient.h"

#include <chrono>
#include <unordered_set>

#include "mailservice/mail/ComponentExtensions.h"
#include "mailservice/mailin/MailClient.h"

namespace vexa {

namespace {

// Thrown on the client's own thread once a stop is requested and caught by the session
// that runs the operation. Not an error: no exception handler of the component or of
// the callbacks takes it for one.
struct TStopRequestedSignal {};

std::uint64_t tickCount64() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}
}  // namespace

// ---- filter options

void Tvx_Receive_MailClient_MailFilterOptions::SetDateRangeSince(double aValue) {
    if (!(aValue == FDateRangeSince)) {  // NaN counts as a change
        FDateRangeSince = aValue;
        mark(avDateRangeSince);
    }
}

void Tvx_Receive_MailClient_MailFilterOptions::SetDateRangeBefore(double aValue) {
    if (!(aValue == FDateRangeBefore)) {
        FDateRangeBefore = aValue;
        mark(avDateRangeBefore);
    }
}

void Tvx_Receive_MailClient_MailFilterOptions::setText(std::string& field, const std::string& value,
                                                       TOptionsAssignedValue v) {
    if (field != value) {
        field = value;
        mark(v);
    }
}

void Tvx_Receive_MailClient_MailFilterOptions::SetSenderContains(const std::string& v) {
    setText(FSenderContains, v, avSenderContains);
}
void Tvx_Receive_MailClient_MailFilterOptions::SetToOrCcContains(const std::string& v) {
    setText(FToOrCcContains, v, avToOrCcContains);
}
void Tvx_Receive_MailClient_MailFilterOptions::SetSubjectContains(const std::string& v) {
    setText(FSubjectContains, v, avSubjectContains);
}
void Tvx_Receive_MailClient_MailFilterOptions::SetBodyContains(const std::string& v) {
    setText(FBodyContains, v, avBodyContains);
}
void Tvx_Receive_MailClient_MailFilterOptions::SetHeaderContains(const std::string& v) {
    setText(FHeaderContains, v, avHeaderContains);
}

void Tvx_Receive_MailClient_MailFilterOptions::setExclusive(bool& field, bool value, TOptionsAssignedValue v) {
    if (value != field) {
        field = value;
        unmark(avUnreadedOnly);
        unmark(avReadedOnly);
        mark(v);
    }
}

void Tvx_Receive_MailClient_MailFilterOptions::SetUnreadedOnly(bool aValue) {
    setExclusive(FUnreadedOnly, aValue, avUnreadedOnly);
}

void Tvx_Receive_MailClient_MailFilterOptions::SetReadedOnly(bool aValue) {
    setExclusive(FReadedOnly, aValue, avReadedOnly);
}

void Tvx_Receive_MailClient_MailFilterOptions::SetOrderByDateTime(bool aValue) {
    if (aValue != FOrderByDateTime) {
        FOrderByDateTime = aValue;
        mark(avOrderByDateTime);
    }
}

void Tvx_Receive_MailClient_MailFilterOptions::ApplyTo(MailIn::IGetMailInfosParamType& aParam) const {
    int options = 1;
    if (Assigned(avDateRangeSince) || Assigned(avDateRangeBefore)) {
        options |= 64;
        if (Assigned(avDateRangeSince)) aParam.DateRangeSINCE = FDateRangeSince;
        if (Assigned(avDateRangeBefore)) aParam.DateRangeBEFORE = FDateRangeBefore;
    }
    if (Assigned(avSenderContains)) aParam.SenderContains = FSenderContains;
    if (Assigned(avToOrCcContains)) aParam.ToOrCcContains = FToOrCcContains;
    if (Assigned(avSubjectContains)) aParam.SubjectContains = FSubjectContains;
    if (Assigned(avBodyContains)) aParam.BodyContains = FBodyContains;
    if (Assigned(avHeaderContains)) aParam.HeaderContains = FHeaderContains;
    if (Assigned(avUnreadedOnly)) options |= 2;
    if (Assigned(avReadedOnly)) options |= 4;
    if (options & ~1) options &= ~1;
    if (Assigned(avOrderByDateTime)) options |= 128;
    aParam.GetMailInfosOptions = options;
}

// ---- client

Tvx_Receive_MailClient::Tvx_Receive_MailClient() {
    FFilterOptions.ClearAssignedValues();
}

Tvx_Receive_MailClient::~Tvx_Receive_MailClient() = default;

std::uint64_t Tvx_Receive_MailClient::tickCount() const {
    return FTickSource ? FTickSource() : tickCount64();
}

void Tvx_Receive_MailClient::stamp() {
    FIdleTime = tickCount();
}

void Tvx_Receive_MailClient::bindEvents(MailIn::TMailClient& c) {
    auto stampOnly = [this](MailIn::TMailClient&, bool&) { stamp(); };
    c.OnAuthorized = stampOnly;
    c.OnQuit = stampOnly;
    c.OnSecuring = stampOnly;
    c.OnSendingDataStream = stampOnly;
    c.OnReceivingDataStream = stampOnly;
    c.OnConnected = [this](MailIn::TMailClient&, bool&) {
        stamp();
        if (FOnConnected) FOnConnected(*this);
        if (FOnConnectedAction) FOnConnectedAction(*this);
    };
    c.OnReceiveResponse = [this](MailIn::TMailClient&, bool&) {
        stamp();
        if (FOnReceiveResponse) FOnReceiveResponse(*this);
        if (FOnReceiveResponseAction) FOnReceiveResponseAction(*this);
    };
    c.OnSendCommand = [this](MailIn::TMailClient&, bool&) {
        stamp();
        if (FOnSendCommand) FOnSendCommand(*this);
        if (FOnSendCommandAction) FOnSendCommandAction(*this);
    };
    c.OnIdle = [this](MailIn::TMailClient&, bool& cancel) {
        // The connection is left at once, mid-reply: it is not used again.
        if (stopRequested()) throw TStopRequestedSignal{};
        if (FOnIdle) FOnIdle(*this);
        if (FOnIdleAction) FOnIdleAction(*this);
        cancel = cancel || (FIdleTime != 0 && tickCount() - FIdleTime > IdleCutOffMSec);
    };
}

void Tvx_Receive_MailClient::applyProxy(MailIn::TMailServer& s) const {
    if (!UseProxy()) return;
    s.SocksProxyServer = SocksProxyServer();
    s.SocksProxyPort = SocksProxyPort();
    s.SocksProxyUser = SocksProxyUser();
    s.SocksProxyPassword = SocksProxyPassword();
    s.ProxyProtocol = ProxyProtocol();
}

void Tvx_Receive_MailClient::applyServerSettings(MailIn::TMailServer& s) {
    s.Server = Server();
    s.Port = Port();
    s.User = UserName();
    s.Password = GetPassword();
    s.Protocol = FProtocol;
    s.AuthType = FAuthType;
    s.SSLConnection = FSSLConnection;
    s.SSLType = FSSLType;
}

void Tvx_Receive_MailClient::closeSession(MailIn::TMailClient& aClient) {
    try {
        aClient.Quit();
    } catch (const TStopRequestedSignal&) {
        // The rest of a reply was not waited for: the connection is closed.
    } catch (const std::exception& e) {
        if (!stopRequested()) DoException(e);
    }
    try {
        TLogLines lines = SplitLogLines(aClient.Conversation());
        if (!lines.empty()) DoLogChanged(lines);
    } catch (...) {
        // A failure to report the conversation is not an error of the operation.
    }
}

void Tvx_Receive_MailClient::inSession(const std::function<void(MailIn::TMailClient& aClient)>& aWork) {
    if (stopRequested()) return;
    // The cut-off measures silence within an operation, never the pause since the last one.
    stamp();
    try {
        auto server = MailIn::CreateMailServer();
        MailIn::TMailClient client;
        try {
            bindEvents(client);
            client.Timeout = ComponentTimeout();
            // The proxy goes with every connection of the account, deletions included.
            applyProxy(*server);
            applyServerSettings(*server);
            client.Connect(*server);
            aWork(client);
        } catch (...) {
            closeSession(client);
            throw;
        }
        closeSession(client);
    } catch (const TStopRequestedSignal&) {
        // The operation ends where the stop found it.
    } catch (const std::exception& e) {
        // A session cut short by a stop fails as it may; that is not the server's fault.
        if (!stopRequested()) DoException(e);
    }
}

void Tvx_Receive_MailClient::DeleteMail(const std::vector<std::string>& aUIDLs) {
    inSession([&](MailIn::TMailClient& client) {
        client.GetMailInfosParam().GetMailInfosOptions = 1;
        auto infos = client.GetMailInfoList();
        for (int i = 0; i < infos->Count(); ++i) {
            auto info = infos->Item(i);
            for (const auto& uidl : aUIDLs)
                if (uidl == info->UIDL) {
                    client.Delete(*info);
                    break;
                }
        }
    });
}

void Tvx_Receive_MailClient::handOver(const MailIn::TMailInfo& aInfo, const MailIn::IMail& mail) {
    using TReportType = Tvx_MailClient_ReceiveMessageItems_ReportType;
    Ivx_MailClient_ReceiveMessageItem item =
        Tvx_MailClient_ReceiveMessageItems::NewItem("", mail->IsReport());
    try {
        item->SetRaw_Message(mail->Content());  // raw bytes, unchanged
        if (mail->IsReport())
            item->SetReportType(
                static_cast<TReportType>(((mail->GetReport()->ReportType & 0xFF) + 1) & 0xFF));
        item->SetUIDL(aInfo.UIDL);
        item->SetSize(static_cast<std::int32_t>(aInfo.Size));
        item->SetIsEncrypted(mail->IsEncrypted());
        item->SetAttachmentCount(static_cast<std::int32_t>(mail->AttachmentList().size()));
        auto addProperty = [&](const char* name, const std::string& value) {
            if (!value.empty()) item->Properties().push_back(std::string(name) + "=" + value);
        };
        addProperty("FromAddress", mail->From()->Address());
        addProperty("FromName", mail->From()->Name());
        addProperty("Subject", mail->Subject());
        addProperty("ReplyToAddress", mail->ReplyTo()->Address());
        addProperty("ReplyToName", mail->ReplyTo()->Name());
    } catch (const std::exception& e) {
        EEARetrieveMessageDataException::RaiseIt(e.what());
    }
    bool handled = false;
    if (FOnItemReceived) FOnItemReceived(*this, item, handled);
    if (!handled && FOnItemReceivedAction) FOnItemReceivedAction(*this, item, handled);
    if (!handled) FMessages.Add(item);
}

void Tvx_Receive_MailClient::RetrieveMails() {
    inSession([&](MailIn::TMailClient& client) {
        FFilterOptions.ApplyTo(client.GetMailInfosParam());
        auto infos = client.GetMailInfoList();
        FMessages.Clear();
        TStringList known;
        known.SetCaseSensitive(true);
        if (FProtocol > 0) {
            if (FOnQryUIDLList) FOnQryUIDLList(*this, known);
            if (FOnQryUIDLListAction) FOnQryUIDLListAction(*this, known);
        }
        // A set, so that filtering a large mailbox against a long list stays linear.
        const std::unordered_set<std::string> knownUIDLs(known.begin(), known.end());
        // The new messages come in a stream (IMAP: many per command), each handed over
        // as soon as it has arrived; a failing message is reported and the next follows.
        std::vector<MailIn::IMailInfo> wanted;
        for (int i = 0; i < infos->Count(); ++i)
            if (!knownUIDLs.contains(infos->Item(i)->UIDL)) wanted.push_back(infos->Item(i));
        client.GetMails(
            wanted,
            [&](const MailIn::TMailInfo& info, const MailIn::IMail& mail) {
                // The message in hand when the stop came is not handed over; it is
                // fetched again another time.
                if (stopRequested()) throw TStopRequestedSignal{};
                try {
                    handOver(info, mail);
                } catch (const std::exception& e) {
                    DoException(e);
                }
            },
            [&](const MailIn::TMailInfo&, const std::exception& e) { DoException(e); });
        for (int i = 0; i < infos->Count(); ++i) {
            auto info = infos->Item(i);
            bool deleteFromServer = false;
            if (FOnQryDeleteMailFromServer) FOnQryDeleteMailFromServer(*this, info->UIDL, deleteFromServer);
            if (FOnQryDeleteMailFromServerAction)
                FOnQryDeleteMailFromServerAction(*this, info->UIDL, deleteFromServer);
            if (deleteFromServer) client.Delete(*info);
        }
    });
}

bool Tvx_Receive_MailClient::TestConnectionParams() {
    bool result = false;
    try {
        auto server = MailIn::CreateMailServer();
        MailIn::TMailClient client;
        client.Timeout = ComponentTimeout();
        client.OnIdle = [this](MailIn::TMailClient&, bool&) {
            if (stopRequested()) throw TStopRequestedSignal{};
        };
        server->AuthType = FAuthType;
        server->Protocol = FProtocol;
        server->SSLConnection = FSSLConnection;
        server->SSLType = FSSLType;
        server->User = UserName();
        server->Password = GetPassword();
        server->Server = Server();
        applyProxy(*server);
        if (Port() > 0) server->Port = Port();
        auto reportConversation = [&] {
            TLogLines lines = SplitLogLines(client.Conversation());
            DoLogChanged(lines);
        };
        try {
            client.Connect(*server);
            client.Quit();
        } catch (...) {
            reportConversation();
            throw;
        }
        reportConversation();
        result = true;
    } catch (const TStopRequestedSignal&) {
        // The test ends where the stop found it.
    } catch (const std::exception& e) {
        DoException(e);
    }
    return result;
}

}  // namespace vexa
