#pragma once
// The exception base of the system, as the framework's classes know it; it is defined in
// the platform layer, below everything that raises it.
#include "platform/base/Exception.h"
