#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/StringList.h"
#include "framework/service/ServicesTools.h"

namespace vexa {

namespace platform {
class NamedMutex;
}

// The restore mutex of one connection, held by the thread that acquired it. Released
// (and closed) by ReleaseMutexHandle or, at the latest, when it is destroyed, so a
// failure between acquiring and releasing never leaves the mutex held.
class TRestoreMutexHandle {
  public:
    explicit TRestoreMutexHandle(const std::string& aName);
    ~TRestoreMutexHandle();
    TRestoreMutexHandle(const TRestoreMutexHandle&) = delete;
    TRestoreMutexHandle& operator=(const TRestoreMutexHandle&) = delete;

    const std::string& Name() const;
    // True when this handle made the mutex (it did not exist before).
    bool Created() const;
    bool Held() const { return FHeld; }
    // Waits up to aTimeoutMs; true when acquired (also from a holder that died).
    // A wait that fails raises EVexaMailService.
    bool TryAcquire(std::uint32_t aTimeoutMs);
    // Releases the acquisition; nothing when not held.
    void Release();

  private:
    std::unique_ptr<platform::NamedMutex> FMutex;
    bool FHeld = false;
};

using TMutexHandle = std::unique_ptr<TRestoreMutexHandle>;

// The mail service's tool class: registering a database as a connection, the restore
// lock of a connection under its named mutex, the connection's running state, and the
// masking of passwords in log texts. Every aDatabaseFileName is a database file name
// (matched without regard to case) or a connection key (matched exactly). All work
// goes through fresh settings objects (MailService_Common_Settings); registry errors
// pass to the caller.
class TVexaMail_Service_Tools : public TVEXA_Services_Tools {
  public:
    // Told once that the restore mutex is busy.
    using TNotificationEvent = std::function<void()>;

    // True when the name is (now) a connection: a known connection, or a file name that
    // was not one and has just been added with the defaults. False for a GUID text that
    // names no connection (nothing is added). Lookup and addition are one registry
    // transaction, so two callers never add the same file twice.
    static bool RegisterDatabase(const std::string& aDatabaseFileName);
    // Read only: true when the name is a connection.
    static bool IsDatabaseRegistered(const std::string& aDatabaseFileName);
    // RegisterDatabase; wakes no worker.
    static bool NewMailsAvailableForSent(const std::string& aDatabaseFileName);
    // The restore lock count + 1 (resp. - 1, not below 0) under the connection's mutex.
    // False (nothing touched) when the name cannot be registered.
    static bool DatabaseBeginRestore(const std::string& aDatabaseFileName);
    static bool DatabaseEndRestore(const std::string& aDatabaseFileName);
    // Read only: the connection's State, 0 when the name is no connection.
    static std::int64_t MailServiceState(const std::string& aDatabaseFileName);

    // Registers the name and acquires its connection's restore mutex: false (no mutex)
    // when it cannot be registered. aOwner is true when this call made the mutex. When
    // the mutex is busy (first wait of 10 ms), aOnTimeOut is called once and the wait
    // goes on in steps of 100 ms until it is acquired; a failed wait raises
    // EVexaMailService (the handle is then released).
    static bool GetMutexHandle(const std::string& aDatabaseFileName, TMutexHandle& aMutexHandle, bool& aOwner,
                               const TNotificationEvent& aOnTimeOut = {});
    // Releases the mutex and closes the handle (aMutexHandle becomes empty).
    static void ReleaseMutexHandle(TMutexHandle& aMutexHandle, bool aOwner);
    // "Connection<number of connections>"; always true.
    static bool TryGetNextConnectionKey(std::string& aKey);

    // "Global\" and the connection key upper-cased, every character other than A-Z and
    // 0-9 made "_".
    static std::string RestoreMutexName(const std::string& aConnectionKey);

    // Lines beginning with "Password:" or "SocksProxyPassword:" (that case exactly)
    // followed by anything become "Password: ******" / "SocksProxyPassword: ******".
    static void LogDataFixPasswordVisibility(std::vector<std::string>& aLogData);
    static void LogDataFixPasswordVisibility(TStringList& aLogData);
    // The same on a text split at CR LF, LF or CR; the lines are joined with CR LF after
    // every line (an empty text stays empty).
    static std::string LogDataFixPasswordVisibility(const std::string& aLogData);

  private:
    static bool ChangeLockCount(const std::string& aDatabaseFileName, int aDelta);
};

}  // namespace vexa
