#pragma once
#include <ibase.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/firebird/IBErrors.h"
#include "framework/firebird/VEXAServerLibrary.h"

namespace vexa {

class TIBTransaction;
class TIBStatement;

// A connection to one Firebird database over the Firebird C API of the dlopen'ed
// client library: attached on Open, detached on Close and on destruction.
//
// Database name: a bare file path opens the file through the embedded engine;
// "server:path" or "server/port:path" goes to a server (see DatabaseNameFor).
// Params are name=value lines: user_name, password, sql_role_name, connect_timeout
// (seconds to connect and get the server's first answer; empty values are left out). The connection character set is always UTF8, because every text inside
// the program is UTF-8; an lc_ctype line is accepted and ignored.
//
// Disconnecting ends every active transaction on the database with its default
// action (commit) first, as the platform did, and releases the statements.
class TIBDatabase {
public:
    TIBDatabase();
    ~TIBDatabase();
    TIBDatabase(const TIBDatabase&) = delete;
    TIBDatabase& operator=(const TIBDatabase&) = delete;

    // "path" for an empty server, else "server:path" (server may carry "/port").
    static std::string DatabaseNameFor(const std::string& server, const std::string& path);

    const std::string& DatabaseName() const { return databaseName_; }
    void SetDatabaseName(const std::string& name);
    std::vector<std::string>& Params() { return params_; }
    const std::vector<std::string>& Params() const { return params_; }
    // The value of a name=value line of Params (case-insensitive name); empty when none.
    std::string ParamValue(const std::string& name) const;
    void SetParamValue(const std::string& name, const std::string& value);
    bool LoginPrompt() const { return loginPrompt_; }
    void SetLoginPrompt(bool value) { loginPrompt_ = value; }

    // Selects the client binding registered under that name and makes sure its library
    // is loaded (the first selection loads it). On failure the previous binding stays
    // and the error passes on. An unknown name raises the client error.
    void SetServerType(const std::string& serverType);
    const std::string& ServerType() const { return serverType_; }

    bool Connected() const { return handle_ != 0; }
    // true connects (the client's error passes on), false disconnects.
    void SetConnected(bool value);
    void Open() { SetConnected(true); }
    void Close() { SetConnected(false); }

    // The binding in use: the selected server type's, else the process-wide one.
    TVEXAServerLibrary& Library();
    isc_db_handle* Handle() { return &handle_; }

    // Raises the client error "Database not connected" when not connected.
    void CheckActive() const;

    // Raises EIBInterBaseError from a status vector holding an error (the client's text).
    [[noreturn]] void RaiseError(const ISC_STATUS* status);

    // Bookkeeping of the objects working on this connection (called by them).
    void AddTransaction(TIBTransaction* t);
    void RemoveTransaction(TIBTransaction* t);
    void AddStatement(TIBStatement* s);
    void RemoveStatement(TIBStatement* s);

private:
    void DoConnect();
    void DoDisconnect();

    std::string databaseName_;
    std::vector<std::string> params_;
    bool loginPrompt_ = false;
    std::string serverType_;
    std::shared_ptr<TVEXAServerLibrary> library_;
    isc_db_handle handle_ = 0;
    std::vector<TIBTransaction*> transactions_;
    std::vector<TIBStatement*> statements_;
};

// The client's text of an error status vector: the SQL message, then the client's lines.
std::string InterpretStatus(TVEXAServerLibrary& lib, const ISC_STATUS* status, long& sqlCode);

}  // namespace vexa
