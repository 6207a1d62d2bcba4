#include "framework/db/IBDatabase.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <string>

#include "framework/db/IBStatement.h"
#include "framework/db/IBTransaction.h"

namespace vexa {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

void splitParam(const std::string& line, std::string& name, std::string& value) {
    const auto eq = line.find('=');
    name = lower(line.substr(0, eq));
    value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.front()))) name.erase(0, 1);
    if (name.rfind("isc_dpb_", 0) == 0) name.erase(0, 8);
}

void addString(std::string& dpb, char tag, const std::string& value) {
    if (value.size() > 255) throw EIBClientError(1, "DPB value too long");
    dpb += tag;
    dpb += static_cast<char>(value.size());
    dpb += value;
}

// A 32-bit number, little-endian as the parameter block wants it.
void addInt(std::string& dpb, char tag, std::uint32_t value) {
    dpb += tag;
    dpb += static_cast<char>(4);
    for (int i = 0; i < 4; ++i) dpb += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Seconds of a connect time-out: a whole number from 1 to a day.
std::uint32_t connectTimeout(const std::string& value) {
    std::size_t used = 0;
    long seconds = 0;
    try {
        seconds = std::stol(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || seconds < 1 || seconds > 86400)
        throw EIBClientError(1, "DPB value of connect_timeout is no number of seconds from 1 to 86400: " + value);
    return static_cast<std::uint32_t>(seconds);
}

}  // namespace

std::string InterpretStatus(TVEXAServerLibrary& lib, const ISC_STATUS* status, long& sqlCode) {
    sqlCode = lib.isc_sqlcode(status);
    std::string message;
    char buffer[4096];
    lib.isc_sql_interprete(static_cast<short>(sqlCode), buffer, static_cast<short>(sizeof buffer));
    message = buffer;
    ISC_STATUS copy[ISC_STATUS_LENGTH];
    std::copy(status, status + ISC_STATUS_LENGTH, copy);
    ISC_STATUS* p = copy;
    while (lib.isc_interprete(buffer, &p) > 0) {
        if (!message.empty() && message.back() != '\n') message += "\r\n";
        message += buffer;
    }
    return message;
}

TIBDatabase::TIBDatabase() = default;

TIBDatabase::~TIBDatabase() {
    try {
        DoDisconnect();
    } catch (...) {
    }
    for (auto* t : std::vector<TIBTransaction*>(transactions_)) t->DatabaseClosing(true);
    for (auto* s : std::vector<TIBStatement*>(statements_)) s->DatabaseClosing(true);
}

std::string TIBDatabase::DatabaseNameFor(const std::string& server, const std::string& path) {
    return server.empty() ? path : server + ":" + path;
}

void TIBDatabase::SetDatabaseName(const std::string& name) {
    if (Connected()) throw EIBClientError(1, "Cannot change the database name while connected");
    databaseName_ = name;
}

std::string TIBDatabase::ParamValue(const std::string& wanted) const {
    const std::string w = lower(wanted);
    for (const auto& line : params_) {
        std::string name, value;
        splitParam(line, name, value);
        if (name == w) return value;
    }
    return {};
}

void TIBDatabase::SetParamValue(const std::string& wanted, const std::string& value) {
    const std::string w = lower(wanted);
    for (auto& line : params_) {
        std::string name, old;
        splitParam(line, name, old);
        if (name == w) {
            line = wanted + "=" + value;
            return;
        }
    }
    params_.push_back(wanted + "=" + value);
}

void TIBDatabase::SetServerType(const std::string& serverType) {
    auto lib = FindGDSLibrary(serverType);
    if (!lib && serverType == kVEXAServerTypeName) {
        RegisterVEXAServerLibrary();
        lib = FindGDSLibrary(serverType);
    }
    if (!lib) throw EIBClientError(1, "Server type \"" + serverType + "\" is not registered");
    lib->CheckIBLoaded();  // the first selection loads the client library
    library_ = std::move(lib);
    serverType_ = serverType;
}

TVEXAServerLibrary& TIBDatabase::Library() {
    if (!library_) {
        // No server type selected: the process-wide client binding serves.
        auto lib = TVEXAServerLibrary::Instance();
        lib->CheckIBLoaded();
        library_ = std::move(lib);
    }
    return *library_;
}

void TIBDatabase::CheckActive() const {
    if (!Connected()) throw EIBClientError(1, "Database not connected");
}

void TIBDatabase::RaiseError(const ISC_STATUS* status) {
    long sqlCode = 0;
    std::string message = InterpretStatus(Library(), status, sqlCode);
    throw EIBInterBaseError(message, sqlCode, static_cast<long>(status[1]));
}

void TIBDatabase::SetConnected(bool value) {
    if (value == Connected()) return;
    if (value)
        DoConnect();
    else
        DoDisconnect();
}

void TIBDatabase::DoConnect() {
    TVEXAServerLibrary& lib = Library();
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    for (const auto& line : params_) {
        std::string name, value;
        splitParam(line, name, value);
        if (name.empty()) continue;
        if (name == "user_name" || name == "user") {
            if (!value.empty()) addString(dpb, isc_dpb_user_name, value);
        } else if (name == "password") {
            if (!value.empty()) addString(dpb, isc_dpb_password, value);
        } else if (name == "sql_role_name") {
            if (!value.empty()) addString(dpb, isc_dpb_sql_role_name, value);
        } else if (name == "connect_timeout") {
            // Bounds the connect and the server's first answer: a server that accepts
            // and never answers would otherwise hold the caller for the client
            // library's own time-out (minutes).
            if (!value.empty()) addInt(dpb, isc_dpb_connect_timeout, connectTimeout(value));
        } else if (name == "lc_ctype") {
            // Our texts are UTF-8: the connection character set is always UTF8.
        } else {
            throw EIBClientError(1, "DPB Constant (" + name + ") is unknown");
        }
    }
    addString(dpb, isc_dpb_lc_ctype, "UTF8");
    ISC_STATUS_ARRAY status{};
    isc_db_handle handle = 0;
    if (lib.isc_attach_database(status, static_cast<short>(databaseName_.size()), databaseName_.c_str(), &handle,
                                static_cast<short>(dpb.size()), dpb.data()))
        RaiseError(status);
    handle_ = handle;
}

void TIBDatabase::DoDisconnect() {
    if (!handle_) return;
    // Transactions end with their default action before the connection goes, as the
    // platform's components did; statements are dropped with the attachment.
    for (auto* t : std::vector<TIBTransaction*>(transactions_)) t->DatabaseClosing(false);
    for (auto* s : std::vector<TIBStatement*>(statements_)) s->DatabaseClosing(false);
    ISC_STATUS_ARRAY status{};
    const ISC_STATUS rc = Library().isc_detach_database_safe(status, &handle_);
    handle_ = 0;  // a failed detach leaves nothing usable behind either
    if (rc) RaiseError(status);
}

void TIBDatabase::AddTransaction(TIBTransaction* t) {
    if (std::find(transactions_.begin(), transactions_.end(), t) == transactions_.end()) transactions_.push_back(t);
}
void TIBDatabase::RemoveTransaction(TIBTransaction* t) {
    transactions_.erase(std::remove(transactions_.begin(), transactions_.end(), t), transactions_.end());
}
void TIBDatabase::AddStatement(TIBStatement* s) {
    if (std::find(statements_.begin(), statements_.end(), s) == statements_.end()) statements_.push_back(s);
}
void TIBDatabase::RemoveStatement(TIBStatement* s) {
    statements_.erase(std::remove(statements_.begin(), statements_.end(), s), statements_.end());
}

}  // namespace vexa
