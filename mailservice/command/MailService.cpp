#include "mailservice/command/MailService.h"

#include <algorithm>

#include "framework/core/StringList.h"
#include "framework/db/IBDatabase.h"
#include "framework/db/TransactionHelper.h"
#include "framework/strings/ServicesStringHelper.h"
#include "framework/threads/ServiceThread.h"
#include "framework/version/VersionInfo.h"
#include "mailservice/command/CommandFieldBounds.h"
#include "mailservice/core/Exceptions.h"
#include "mailservice/core/MailServiceTools.h"
#include "mailservice/settings/CommonSettingsFactory.h"
#include "mailservice/settings/ConnectionXML.h"
#include "mailservice/settings/ConnectionsList.h"
#include "mailservice/settings/StoredSettings.h"
#include "platform/text/UpperCase.h"

namespace vexa {

TVexaMailService::TVexaMailService(TVEXA_Service_Thread* aServiceThread) : FServiceThread(aServiceThread) {}

TVexaMailService::TVexaMailService(TVEXA_Service_Thread* aServiceThread, const std::string& aDatabase,
                                   bool aConnect)
    : FServiceThread(aServiceThread), FConnectionRef(aDatabase), FDatabaseFile(aDatabase) {
    if (TVEXA_Services_Tools::IsGUID(aDatabase)) {
        const auto connection = ReadStoredConnectionValues()->FindNamed(aDatabase);
        FDatabaseFile = connection ? connection->DatabaseName.value_or("") : std::string();
    }
    if (FDatabaseFile.empty() || !aConnect) return;
    FDatabase = std::make_unique<TIBDatabase>();
    FTransaction = std::make_unique<TCustomVexaTransaction>(FDatabase.get());
    FTransaction->Params() = {"concurrency", "nowait"};
    FDatabase->SetLoginPrompt(false);
    ConnectDatabase();
}

TVexaMailService::~TVexaMailService() {
    // The transaction first, then the connection: closing ends what is still active.
    FTransaction.reset();
    FDatabase.reset();
}

IVexaMailServicePtr TVexaMailService::CreateMailService(TVEXA_Service_Thread* aServiceThread) {
    return std::make_unique<TVexaMailService>(aServiceThread);
}

std::unique_ptr<TVexaMailService> TVexaMailService::CreateMailService(TVEXA_Service_Thread* aServiceThread,
                                                                      const std::string& aDatabaseFile,
                                                                      bool aConnect) {
    // Before anything is registered: a text no path can be is no database.
    TCommandFieldBounds::CheckDatabaseName(aDatabaseFile);
    if (!TVexaMail_Service_Tools::RegisterDatabase(aDatabaseFile))
        EVexaMailServiceServiceException::RaiseException("Database registration failed (%s)!", {aDatabaseFile});
    return std::make_unique<TVexaMailService>(aServiceThread, aDatabaseFile, aConnect);
}

void TVexaMailService::ConnectDatabase() {
    if (FDatabase->Connected()) FDatabase->Close();
    IConnectionItemPtr connection;
    std::int32_t connectTimeout = 0;
    {
        auto settings = MailService_Common_Settings(true);
        connectTimeout = settings->GetConnectionTimeOut();
        const TConnectionsList& connections = settings->GetConnections();
        const int index = connections.IndexOfConnection(FConnectionRef);
        if (index < 0)
            EVexaMailServiceServiceException::RaiseException("Database \"%s\" is not registered yet!", {FDatabaseFile});
        connection = connections.Items(index);
    }
    FDatabase->SetDatabaseName(TIBDatabase::DatabaseNameFor(connection->GetServerName(), FDatabaseFile));
    FDatabase->Params().clear();
    const std::string user = connection->GetUserName();
    if (!user.empty()) FDatabase->SetParamValue("user_name", user);
    const std::string password = connection->GetPassword();
    if (!password.empty()) FDatabase->SetParamValue("password", password);
    // The role only for a user other than SYSDBA.
    const std::string role = connection->GetRole();
    if (platform::toUpperUtf8(user) != "SYSDBA" && !role.empty()) FDatabase->SetParamValue("sql_role_name", role);
    FDatabase->SetParamValue("connect_timeout", std::to_string(connectTimeout));
    FDatabase->Open();
    if (!FTransaction->Active()) FTransaction->StartTransaction();
}

TCustomVexaTransaction& TVexaMailService::Transaction() {
    if (!FTransaction)
        EVexaMailServiceServiceException::RaiseException(
            "The command needs a database connection, but none is bound (database \"%s\")!", {FDatabaseFile});
    return *FTransaction;
}

bool TVexaMailService::BeginRestore() { return TVexaMail_Service_Tools::DatabaseBeginRestore(FConnectionRef); }

bool TVexaMailService::EndRestore() { return TVexaMail_Service_Tools::DatabaseEndRestore(FConnectionRef); }

bool TVexaMailService::NewMailsAvailableForSent() {
    return TVexaMail_Service_Tools::NewMailsAvailableForSent(FConnectionRef);
}

std::int64_t TVexaMailService::GetCurrentState(const std::string& aDatabase) {
    return TVexaMail_Service_Tools::MailServiceState(aDatabase == "*" ? FConnectionRef : aDatabase);
}

bool TVexaMailService::ReceiveMails(std::int64_t, std::string&) {
    EVexaMailServiceFunctionNotImplemented::RaiseIt();
}

bool TVexaMailService::VersionInfo(std::string& aVersionInfo) {
    TVersionInfo& reader = ModuleVersionInfo();
    TStringList lines;
    const auto set = [&](const char* aName, const std::string& aValue, bool aEscape = true) {
        const std::string value = TServicesStringHelper::Trim(aValue);
        if (value.empty()) return;
        lines.Add(std::string(aName) + "=" + (aEscape ? TServicesStringHelper::EscapeControlChars(value) : value));
    };
    set("DEBUG_VERSION", "False", false);
    set("FILE_VERSION", reader.FileVersion());
    set("ORIGINAL_FILENAME", reader.OriginalFilename());
    set("LIBRARY_NAME", reader.LibraryName());
    set("FILE_DESCRIPTION", reader.FileDescription());
    set("INTERNAL_NAME", reader.InternalName());
    set("LEGAL_COPYRIGHT", reader.LegalCopyright());
    set("LEGAL_TRADEMARKS", reader.LegalTrademarks());
    set("PRODUCT_NAME", reader.ProductName());
    set("PRODUCT_VERSION", reader.ProductVersion());
    set("COMMENTS", reader.Comments());
    set("AS_XML", reader.AsXML());
    aVersionInfo = TServicesStringHelper::Trim(lines.Text());
    return true;
}

bool TVexaMailService::GetConnectionSettings(const std::string& aConnectionGUID, std::string& aConnectionDataXML) {
    auto settings = MailService_Common_Settings(false);
    const TConnectionsList& connections = settings->GetConnections();
    const int index = connections.IndexOfConnection(aConnectionGUID);
    if (index >= 0) aConnectionDataXML = connections.Items(index)->GetXML();
    settings->Save();
    return index >= 0;
}

bool TVexaMailService::DeleteConnectionSettings(const std::string& aConnectionGUID) {
    bool found = false;
    MailService_Common_Settings_Transaction([&] {
        auto settings = MailService_Common_Settings(false);
        TConnectionsList& connections = settings->GetConnections();
        const int index = connections.IndexOfConnection(aConnectionGUID);
        found = index >= 0;
        if (found) connections.DeleteConnection(index);
        settings->Save();
    });
    return found;
}

namespace {

// The most rest periods a document from a peer may hold: the bound, or as many as a
// connection stored before it holds (an update that leaves them as they are must pass).
std::size_t restPeriodsAllowed() {
    std::size_t allowed = TCommandFieldBounds::RestPeriods;
    auto settings = MailService_Common_Settings(true);
    const TConnectionsList& connections = settings->GetConnections();
    for (int i = 0; i < connections.Count(); ++i)
        allowed = std::max(allowed, static_cast<std::size_t>(connections.Items(i)->GetRestingPeriods().Count()));
    return allowed;
}

// The document as a new connection (an empty element keeps the default) and, with
// aEmptyValues, also as the values of a known one (an empty element is the empty value),
// from one reading of it. aTurnCheck: see TVexaMailService::CheckWhileWaitingForTurn.
IConnectionItemPtr readConnection(const std::string& aXml, std::size_t aRestPeriods,
                                  const std::function<void()>& aTurnCheck, IConnectionItemPtr* aEmptyValues = nullptr) {
    const IConnectionItemPtr item = TConnectionsList::NewItem();
    TConnectionXMLReader reader(*item, TEmptyElements::KeepValue);
    reader.CheckWhileWaitingForTurn(aTurnCheck);
    if (aEmptyValues) {
        *aEmptyValues = TConnectionsList::NewItem();
        reader.AlsoReadWithEmptyValues(**aEmptyValues);
    }
    reader.LimitRestPeriods(aRestPeriods, [](std::size_t aCount) { TCommandFieldBounds::RefuseRestPeriods(aCount); });
    reader.SetXML(aXml);
    return item;
}

}  // namespace

bool TVexaMailService::StoreConnection(const std::string& aConnectionDataXML, bool aUpdate) {
    // An empty text is no connection: it would add one with a random GUID and the
    // defaults (and start its workers).
    if (aConnectionDataXML.empty())
        EVexaMailServiceServiceException::RaiseException(
            std::string(TCustomConnectionXMLReaderWriter::InvalidXmlDataText) + ": the connection XML is empty");
    // The document is read before the settings lock is taken: a large one costs only
    // this command its time, not every other command that needs the settings.
    // For a known connection: an empty element is the empty value (the writer writes an
    // empty server name, a local database, so), not the default of a new item; what
    // 15112 gave then reads back unchanged.
    IConnectionItemPtr update;
    const IConnectionItemPtr detached =
        readConnection(aConnectionDataXML, restPeriodsAllowed(), FTurnCheck, aUpdate ? &update : nullptr);
    bool exists = false;
    MailService_Common_Settings_Transaction([&] {
        auto settings = MailService_Common_Settings(false);
        TConnectionsList& connections = settings->GetConnections();
        const TGUID guid = detached->GetGUID();
        const IConnectionItemPtr known = connections.ItemByGUID(guid);
        TCommandFieldBounds::CheckConnection(*detached, known.get());
        if (!known) {
            // A connection taken over from a broker is served here, not by the broker.
            detached->SetBrokerServerName("");
            detached->SetBrokerServerPort(0);
            detached->SetList(&connections);
        } else if (update) {
            // Only these fields, through the setters; lock count, state, broker and GUID
            // stay as they are (a restore lock must survive an update).
            known->SetConnectionName(update->GetConnectionName());
            known->SetDatabaseFileName(update->GetDatabaseFileName());
            known->SetServerName(update->GetServerName());
            known->SetAccessTokenA(update->GetAccessTokenA());
            known->SetAccessTokenB(update->GetAccessTokenB());
            known->SetAccessTokenC(update->GetAccessTokenC());
            known->SetLastItemSent(update->GetLastItemSent());
            known->SetSendReconnectTimeoutSec(update->GetSendReconnectTimeoutSec());
            known->SetReceiveReconnectTimeoutSec(update->GetReceiveReconnectTimeoutSec());
            known->SetSendIntervalMinutes(update->GetSendIntervalMinutes());
            known->SetReceiveIntervalMinutes(update->GetReceiveIntervalMinutes());
            known->GetRestingPeriods().Assign(update->GetRestingPeriods());
        }
        exists = connections.IndexOfConnection(guid) >= 0;
        settings->Save();
    });
    return exists;
}

bool TVexaMailService::CheckConnectionSettings(const std::string& aConnectionDataXML) {
    return StoreConnection(aConnectionDataXML, false);
}

bool TVexaMailService::UpdateConnectionSettings(const std::string& aConnectionDataXML) {
    return StoreConnection(aConnectionDataXML, true);
}

void TVexaMailService::LogInformation(const std::string& aName, const std::string& aMessage,
                                      const std::string& aDetails) {
    if (FServiceThread) FServiceThread->EventLog_Information(aName, aMessage, aDetails);
}

}  // namespace vexa
