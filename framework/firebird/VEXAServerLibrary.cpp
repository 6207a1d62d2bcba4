#include "framework/firebird/VEXAServerLibrary.h"

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <map>

namespace vexa {

namespace {

// Windows reported a missing export as ERROR_PROC_NOT_FOUND; the code stays the same here.
constexpr int kProcNotFound = 127;

const char* const kGroupC[] = {"isc_array_gen_sdl2",     "isc_array_get_slice2",  "isc_array_lookup_bounds2",
                               "isc_array_lookup_desc2", "isc_array_set_desc2",   "isc_array_put_slice2",
                               "isc_blob_default_desc2", "isc_blob_gen_bpb2",     "isc_blob_lookup_desc2",
                               "isc_blob_set_desc2"};
const char* const kGroupD[] = {"isc_release_savepoint", "isc_rollback_savepoint", "isc_start_savepoint"};
const char* const kGroupE[] = {"isc_dsql_batch_execute_immed", "isc_dsql_batch_execute"};

std::string defaultLibraryName() {
    const char* env = std::getenv("VEXA_FBCLIENT_LIBRARY");
    return env && *env ? std::string(env) : std::string("libfbclient.so.2");
}

// Thrown inside the load to end it at the first missing required entry point.
struct MissingEntryPoint {
    std::string systemMessage;
};

void* lookup(void* handle, const char* name, bool required) {
    dlerror();
    void* address = dlsym(handle, name);
    if (!address && required) {
        const char* err = dlerror();
        throw MissingEntryPoint{err ? std::string(err) : std::string("undefined symbol: ") + name};
    }
    return address;
}

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::shared_ptr<TVEXAServerLibrary>>& registry() {
    static std::map<std::string, std::shared_ptr<TVEXAServerLibrary>> r;
    return r;
}

// The client library catches SIGTERM and SIGINT itself and then shuts the embedded
// engine down from a thread of its own, cutting every attachment under threads that still
// use it (a crash at exit). Our programs stop their threads in order on those signals, so
// a shutdown for a signal is refused; any other shutdown (the process's exit) goes on.
int RefuseShutdownForSignal(const int reason, const int mask, void*) {
    return (mask & fb_shut_confirmation) != 0 && reason == fb_shutrsn_signal ? 1 : 0;
}

void KeepEngineOnStopSignals(void* handle) {
    using Register = decltype(&::fb_shutdown_callback);
    if (auto registerCallback = reinterpret_cast<Register>(lookup(handle, "fb_shutdown_callback", false))) {
        ISC_STATUS_ARRAY status{};
        registerCallback(status, &RefuseShutdownForSignal, fb_shut_confirmation, nullptr);
    }
}

}  // namespace

EIBOSError::EIBOSError(int code, const std::string& systemMessage)
    : Exception("Systemfehler.  Code: " + std::to_string(code) + ".\r\n" + systemMessage), code_(code) {}

TVEXAServerLibrary::TVEXAServerLibrary() : TVEXAServerLibrary(defaultLibraryName()) {}

TVEXAServerLibrary::TVEXAServerLibrary(std::string libraryName) : libraryName_(std::move(libraryName)) {}

TVEXAServerLibrary::~TVEXAServerLibrary() {
    // The process-wide binding never unloads the client library, not even when the
    // process ends (the client's own threads and exit handlers may still run then); a
    // binding made for a test gives its handle back.
    std::lock_guard lock(mutex_);
    if (handle_ && !processWide_) dlclose(handle_);
}

std::shared_ptr<TVEXAServerLibrary> TVEXAServerLibrary::Instance() {
    static const std::shared_ptr<TVEXAServerLibrary> instance = [] {
        auto lib = std::make_shared<TVEXAServerLibrary>();
        lib->processWide_ = true;
        // The registry keeps the other reference.
        RegisterGDSLibrary(kVEXAServerTypeName, lib);
        return lib;
    }();
    return instance;
}

void TVEXAServerLibrary::RaiseNotResolved(const char* name) {
    throw EIBClientError(1, std::string(name) + " is not available in the loaded client library");
}

void TVEXAServerLibrary::ClearLocked() {
#define VEXA_FB_CLEAR(name) F##name = nullptr;
    VEXA_FB_ALL_TYPED(VEXA_FB_CLEAR)
#undef VEXA_FB_CLEAR
    untypedEntryPoints_.clear();
    clientVersion_ = 0;
}

TVEXAServerLibrary::VersionGroups TVEXAServerLibrary::GroupsForVersion(IBClientVersion version) {
    VersionGroups g;
    if (version >= 70000) {
        g.groupC = true;
        g.groupD = version >= 71000;
        g.groupE = version >= 80000;
        g.groupEStubs = !g.groupE;
    }
    return g;
}

void TVEXAServerLibrary::LoadLocked() {
    if (loaded_.load(std::memory_order_relaxed)) return;
    if (!brokenError_.empty()) throw EIBOSError(brokenCode_, brokenError_);

    void* handle = dlopen(libraryName_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;  // not found: no error here, CheckIBLoaded reports it
    try {
#define VEXA_FB_RESOLVE_REQUIRED(name) F##name = reinterpret_cast<decltype(F##name)>(lookup(handle, #name, true));
#define VEXA_FB_RESOLVE_OPTIONAL(name) F##name = reinterpret_cast<decltype(F##name)>(lookup(handle, #name, false));
        VEXA_FB_GROUP_A(VEXA_FB_RESOLVE_REQUIRED)
        VEXA_FB_OPTIONAL_1(VEXA_FB_RESOLVE_OPTIONAL)
        clientVersion_ = 60000;
        VEXA_FB_GROUP_B(VEXA_FB_RESOLVE_REQUIRED)
        VEXA_FB_OPTIONAL_2(VEXA_FB_RESOLVE_OPTIONAL)
        VEXA_FB_VERSION(VEXA_FB_RESOLVE_REQUIRED)
#undef VEXA_FB_RESOLVE_REQUIRED
#undef VEXA_FB_RESOLVE_OPTIONAL
        const int major = Fisc_get_client_major_version();
        const int minor = Fisc_get_client_minor_version();
        clientVersion_ = static_cast<IBClientVersion>(std::llround((major + minor / 10.0) * 10000.0));
        const VersionGroups groups = GroupsForVersion(clientVersion_);
        auto resolveAll = [&](const auto& names) {
            for (const char* name : names) untypedEntryPoints_.emplace_back(name, lookup(handle, name, true));
        };
        if (groups.groupC) resolveAll(kGroupC);
        if (groups.groupD) resolveAll(kGroupD);
        if (groups.groupE) resolveAll(kGroupE);
    } catch (const MissingEntryPoint& missing) {
        // Never leave a half-resolved library behind: unload it and remember why.
        ClearLocked();
        dlclose(handle);
        brokenCode_ = kProcNotFound;
        brokenError_ = missing.systemMessage;
        throw EIBOSError(brokenCode_, brokenError_);
    }
    KeepEngineOnStopSignals(handle);
    handle_ = handle;
    loaded_.store(true, std::memory_order_release);
}

void TVEXAServerLibrary::LoadIBLibrary() {
    std::lock_guard lock(mutex_);
    LoadLocked();
}

bool TVEXAServerLibrary::TryIBLoad() {
    if (loaded_.load(std::memory_order_acquire)) return true;
    std::lock_guard lock(mutex_);
    LoadLocked();
    return loaded_.load(std::memory_order_relaxed);
}

void TVEXAServerLibrary::CheckIBLoaded() {
    if (!TryIBLoad())
        throw EIBClientError(1, "InterBase library " + libraryName_ +
                                    " not found in the path. Please install InterBase to use this functionality");
}

IBClientVersion TVEXAServerLibrary::GetIBClientVersion() {
    CheckIBLoaded();
    return clientVersion_;
}

void TVEXAServerLibrary::FreeIBLibrary() {
    std::lock_guard lock(mutex_);
    if (!handle_) return;
    // The entry points are cleared too, so that nothing can call into the unloaded code.
    loaded_.store(false, std::memory_order_release);
    ClearLocked();
    dlclose(handle_);
    handle_ = nullptr;
}

void* TVEXAServerLibrary::EntryPoint(const std::string& name) const {
    if (!loaded_.load(std::memory_order_acquire)) return nullptr;
#define VEXA_FB_FIND(fn) \
    if (name == #fn) return reinterpret_cast<void*>(F##fn);
    VEXA_FB_ALL_TYPED(VEXA_FB_FIND)
#undef VEXA_FB_FIND
    for (const auto& [n, address] : untypedEntryPoints_)
        if (n == name) return address;
    return nullptr;
}

ISC_LONG TVEXAServerLibrary::isc_event_block_names(ISC_UCHAR** eventBuffer, ISC_UCHAR** resultBuffer,
                                                   const std::vector<std::string>& names) const {
    auto fn = Require(Fisc_event_block, "isc_event_block");
    const char* n[15] = {};
    const std::size_t count = names.size() < 15 ? names.size() : 15;
    for (std::size_t i = 0; i < 15; ++i) n[i] = i < count ? names[i].c_str() : "";
    return fn(eventBuffer, resultBuffer, static_cast<ISC_USHORT>(count), n[0], n[1], n[2], n[3], n[4], n[5], n[6],
              n[7], n[8], n[9], n[10], n[11], n[12], n[13], n[14]);
}

ISC_STATUS TVEXAServerLibrary::isc_detach_database_safe(ISC_STATUS* status, isc_db_handle* db) const {
    auto fn = Require(Fisc_detach_database, "isc_detach_database");
    try {
        return fn(status, db);
    } catch (...) {
        status[1] = kDetachFailedCode;
        return kDetachFailedCode;
    }
}

void TVEXAServerLibrary::isc_dsql_batch_execute_immed() const {
    if (GroupsForVersion(clientVersion_).groupEStubs)
        throw EIBClientError(1, "isc_dsql_batch_execute_immed is an InterBase 2007 function. Please upgrade to "
                                "InterBase 2007 to use this functonality");
    RaiseNotResolved("isc_dsql_batch_execute_immed");
}

void TVEXAServerLibrary::isc_dsql_batch_execute() const {
    if (GroupsForVersion(clientVersion_).groupEStubs)
        throw EIBClientError(1, "isc_dsql_batch_execute is an InterBase 2007 function. Please upgrade to "
                                "InterBase 2007 to use this functonality");
    RaiseNotResolved("isc_dsql_batch_execute");
}

bool RegisterGDSLibrary(const std::string& serverType, std::shared_ptr<TVEXAServerLibrary> library) {
    std::lock_guard lock(registryMutex());
    return registry().emplace(serverType, std::move(library)).second;
}

std::shared_ptr<TVEXAServerLibrary> FindGDSLibrary(const std::string& serverType) {
    std::lock_guard lock(registryMutex());
    auto it = registry().find(serverType);
    return it == registry().end() ? nullptr : it->second;
}

void RegisterVEXAServerLibrary() { TVEXAServerLibrary::Instance(); }

}  // namespace vexa
