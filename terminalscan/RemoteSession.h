#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vexa {

// Whether the process runs in a Remote Desktop session and which IPv4 addresses belong
// to the remote client and to the local machine: found once by InitializeIpRemote and
// only read afterwards. The first read initialises the module when the program has not
// done so at start-up.
//
// Each list entry is a dotted decimal IPv4 address; neither list holds an entry that
// begins with "0.", and each holds at least "127.0.0.1".

// The process runs in a Remote Desktop session.
bool RemoteSession();
// True only in a remote session whose connection state could not be read.
bool RemoteConnectStateUnknown();
// The session client's address; outside a remote session also every adapter address.
std::vector<std::string> ClientIPAddresses();
// The addresses of the local adapters of type Ethernet (6) or token ring (9).
std::vector<std::string> LocalIPAddresses();

// ---- routines of the module
// The remote-session system metric.
bool IsRemoteSession();
// The connection state of the process's session; -1 when it cannot be read.
std::int32_t GetRemoteConnectState();
// The client address of the process's session (none unless it is an IPv4 address), or
// all adapter addresses outside one.
std::vector<std::string> GetRemoteClientIPs();
// The addresses of the adapters whose type is listed.
std::vector<std::string> GetAdapterIPs(const std::vector<int>& aTypes);
std::vector<std::string> GetAllAdapterIPs();

// Module start: fills the four values (and links the tool box's terminal-mode test to
// this module). Called at program start; calling it again starts the module afresh.
void InitializeIpRemote();
// Module end: empties the lists.
void FinalizeIpRemote();

// The "0." rule: entries beginning with "0." are removed (from the last to the first),
// and an empty list gets "127.0.0.1".
void CleanIPAddressList(std::vector<std::string>& aList);

}  // namespace vexa
