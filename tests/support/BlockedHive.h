#pragma once
#include "platform/registry/Registry.h"

namespace vexa::test {

// Moves a hive file of this machine's registry (as the environment names it now, e.g. a
// Sandbox's) aside and puts a folder in its place: from then on nothing can be read from
// that hive or written to it, also for root, whom file modes do not stop.
void BlockHive(platform::RootKey aRoot);

}  // namespace vexa::test
