#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/service/ProcessInfo.h"

namespace vexa::platform {

// Splits a service's binary path into program and arguments: blanks separate, double
// quotes group (and are removed), as the platform's command lines were written.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// The environment a service is started with: the caller's VEXA_* variables and PATH.
std::vector<std::string> ServiceEnvironment();

// Where a detached program's stdout and stderr go: descriptors the caller opened (and
// keeps owning); below 0: /dev/null. stdin is always /dev/null.
struct SpawnOutput {
    int out = -1;
    int err = -1;
};

// Starts argv[0] detached from the caller: in a session of its own, stdin on /dev/null,
// stdout and stderr as `output` says, working folder "/", default signal handling, no
// other inherited descriptors, environment `env`. The caller never has to reap it. `beforeExec` runs in the caller
// with the new process's identity while that process still waits before exec, so the
// caller can record it before the program can run. Returns the identity of the
// started program; nullopt when it could not be started (errno-style reason in
// `error`, e.g. ENOENT for a missing program).
std::optional<ProcessIdentity> SpawnDetached(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& env,
                                             const std::function<void(const ProcessIdentity&)>& beforeExec,
                                             int& error, const SpawnOutput& output = {});

}  // namespace vexa::platform
