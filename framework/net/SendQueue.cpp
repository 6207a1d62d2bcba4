#include "framework/net/SendQueue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace vexa {

std::optional<int> SendQueueBytes(int aFd) noexcept {
    int queued = 0;
    if (::ioctl(aFd, SIOCOUTQ, &queued) != 0) return std::nullopt;
    return queued;
}

}  // namespace vexa
