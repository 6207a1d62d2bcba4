#pragma once
#include <ibase.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/firebird/IBErrors.h"

namespace vexa {

// Entry points of the client library, in the order they are resolved. Each list item
// is X(name). Types come from the declarations in ibase.h (decltype only: nothing is
// linked against the client library, it is loaded at run time).
#define VEXA_FB_GROUP_A(X)                                                                   \
    X(BLOB_get) X(BLOB_put) X(isc_sqlcode) X(isc_sql_interprete) X(isc_interprete)           \
    X(isc_vax_integer) X(isc_portable_integer) X(isc_blob_info) X(isc_open_blob2)            \
    X(isc_close_blob) X(isc_get_segment) X(isc_put_segment) X(isc_create_blob2)              \
    X(isc_create_database) X(isc_cancel_blob) X(isc_array_gen_sdl) X(isc_array_get_slice)    \
    X(isc_array_lookup_bounds) X(isc_array_lookup_desc) X(isc_array_set_desc)                \
    X(isc_array_put_slice) X(isc_blob_default_desc) X(isc_blob_gen_bpb)                      \
    X(isc_blob_lookup_desc) X(isc_blob_set_desc) X(isc_decode_date) X(isc_encode_date)       \
    X(isc_dsql_free_statement) X(isc_dsql_execute2) X(isc_dsql_execute)                      \
    X(isc_dsql_set_cursor_name) X(isc_dsql_fetch) X(isc_dsql_sql_info)                       \
    X(isc_dsql_alloc_statement2) X(isc_dsql_prepare) X(isc_dsql_describe_bind)               \
    X(isc_dsql_exec_immed2) X(isc_dsql_describe) X(isc_dsql_execute_immediate)               \
    X(isc_drop_database) X(isc_detach_database) X(isc_attach_database) X(isc_database_info)  \
    X(isc_start_multiple) X(isc_start_transaction) X(isc_commit_transaction)                 \
    X(isc_commit_retaining) X(isc_rollback_transaction) X(isc_cancel_events)                 \
    X(isc_que_events) X(isc_event_counts) X(isc_event_block) X(isc_free) X(isc_add_user)     \
    X(isc_delete_user) X(isc_modify_user) X(isc_prepare_transaction)                         \
    X(isc_prepare_transaction2) X(isc_transaction_info)

#define VEXA_FB_OPTIONAL_1(X) X(isc_rollback_retaining)

#define VEXA_FB_GROUP_B(X)                                                                   \
    X(isc_service_attach) X(isc_service_detach) X(isc_service_query) X(isc_service_start)    \
    X(isc_decode_sql_date) X(isc_decode_sql_time) X(isc_decode_timestamp)                    \
    X(isc_encode_sql_date) X(isc_encode_sql_time) X(isc_encode_timestamp)

#define VEXA_FB_OPTIONAL_2(X) X(isc_get_client_version)

#define VEXA_FB_VERSION(X) X(isc_get_client_major_version) X(isc_get_client_minor_version)

#define VEXA_FB_ALL_TYPED(X) \
    VEXA_FB_GROUP_A(X) VEXA_FB_OPTIONAL_1(X) VEXA_FB_GROUP_B(X) VEXA_FB_OPTIONAL_2(X) VEXA_FB_VERSION(X)

// Client version as a fixed-point decimal with four decimal places (6.3 is 63000).
using IBClientVersion = std::int64_t;

// The binding of the Firebird client library under the server type "VEXAServer".
// It loads the library when first asked, resolves the client API's entry points by
// name and offers each as an operation that passes its arguments through unchanged.
//
// Loading is serialised: the library counts as loaded only after every required
// entry point is resolved. A library that lacks a required entry point is unloaded
// again and remembered as broken: every later attempt reports the same error. A
// library file that cannot be opened is not remembered; the next attempt tries again.
class TVEXAServerLibrary {
public:
    // The library file: $VEXA_FBCLIENT_LIBRARY when set, else "libfbclient.so.2".
    TVEXAServerLibrary();
    // A binding of another library file (tests).
    explicit TVEXAServerLibrary(std::string libraryName);
    ~TVEXAServerLibrary();
    TVEXAServerLibrary(const TVEXAServerLibrary&) = delete;
    TVEXAServerLibrary& operator=(const TVEXAServerLibrary&) = delete;

    // The process-wide binding, made on first use (and registered under "VEXAServer").
    static std::shared_ptr<TVEXAServerLibrary> Instance();

    const std::string& LibraryName() const { return libraryName_; }
    void LoadIBLibrary();
    bool TryIBLoad();
    void CheckIBLoaded();
    IBClientVersion GetIBClientVersion();
    void* IBLibraryHModule() const { return loaded_.load(std::memory_order_acquire) ? handle_ : nullptr; }
    void FreeIBLibrary();

    // The address of a resolved entry point by name (groups C to E have no typed
    // operation: Firebird clients never report a version that needs them); null
    // when not resolved.
    void* EntryPoint(const std::string& name) const;

    // One operation per entry point: calls it with the arguments unchanged. An entry
    // point that is not resolved refuses with the client error instead of being called.
#define VEXA_FB_DECLARE_OP(name)                                                            \
    template <typename... A>                                                                \
    auto name(A&&... args) const {                                                          \
        return Require(F##name, #name)(std::forward<A>(args)...);                           \
    }
    VEXA_FB_GROUP_A(VEXA_FB_DECLARE_OP)
    VEXA_FB_OPTIONAL_1(VEXA_FB_DECLARE_OP)
    VEXA_FB_GROUP_B(VEXA_FB_DECLARE_OP)
    VEXA_FB_OPTIONAL_2(VEXA_FB_DECLARE_OP)
    VEXA_FB_VERSION(VEXA_FB_DECLARE_OP)
#undef VEXA_FB_DECLARE_OP

    // The event names go to the client function always as 15 name arguments; the
    // count says how many are valid, so one call carries at most 15 names.
    ISC_LONG isc_event_block_names(ISC_UCHAR** eventBuffer, ISC_UCHAR** resultBuffer,
                                   const std::vector<std::string>& names) const;

    // A detach that throws instead of returning gives error 335544741 in the status vector.
    ISC_STATUS isc_detach_database_safe(ISC_STATUS* status, isc_db_handle* db) const;

    // The batch functions of group E: refuse on clients between 7.0 and 8.0 with
    // "%s is an InterBase 2007 function. ..."; not resolved (client error) below 7.0.
    void isc_dsql_batch_execute_immed() const;
    void isc_dsql_batch_execute() const;

    // The groups of version-dependent entry points a client version needs.
    struct VersionGroups {
        bool groupC = false;
        bool groupD = false;
        bool groupE = false;       // resolved (8.0 and newer)
        bool groupEStubs = false;  // the refusing stubs (7.0 up to 8.0)
    };
    static VersionGroups GroupsForVersion(IBClientVersion version);

    static constexpr ISC_STATUS kDetachFailedCode = 335544741;

private:
    template <typename Fn>
    Fn Require(Fn fn, const char* name) const {
        if (!fn) RaiseNotResolved(name);
        return fn;
    }
    [[noreturn]] static void RaiseNotResolved(const char* name);
    void LoadLocked();
    void ClearLocked();

    std::string libraryName_;
    mutable std::mutex mutex_;
    std::atomic<bool> loaded_{false};
    bool processWide_ = false;    // Instance(): the library stays loaded until the process ends
    void* handle_ = nullptr;      // FIBLibrary
    void* xmlHandle_ = nullptr;   // FIBXMLLibrary: always empty
    IBClientVersion clientVersion_ = 0;
    std::string brokenError_;     // a required entry point was missing: the error text
    int brokenCode_ = 0;
    std::vector<std::pair<std::string, void*>> untypedEntryPoints_;  // groups C, D, E

    // isc_interprete is deprecated by the client's header but part of the entry-point table.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#define VEXA_FB_DECLARE_FIELD(name) decltype(&::name) F##name = nullptr;
    VEXA_FB_ALL_TYPED(VEXA_FB_DECLARE_FIELD)
#undef VEXA_FB_DECLARE_FIELD
#pragma GCC diagnostic pop
};

// The component library's registry of server type names: a name can be registered
// once. FindGDSLibrary gives null for a name that is not registered.
bool RegisterGDSLibrary(const std::string& serverType, std::shared_ptr<TVEXAServerLibrary> library);
std::shared_ptr<TVEXAServerLibrary> FindGDSLibrary(const std::string& serverType);

// Registers the process-wide binding under "VEXAServer" (done at program start-up;
// calling it again changes nothing).
void RegisterVEXAServerLibrary();

inline constexpr const char* kVEXAServerTypeName = "VEXAServer";

}  // namespace vexa
