#include "terminalscan/VirtualChannel.h"

#include <thread>

namespace vexa {

using namespace std::chrono_literals;

TChannelHolder::~TChannelHolder() {
    try {
        std::lock_guard g(lock_);
        fChannel.reset();
    } catch (...) {
    }
}

TChannelHandle TChannelHolder::GetChannel() {
    std::lock_guard g(lock_);
    TChannelHandle held = std::move(fChannel);
    fChannel.reset();
    // A channel whose peer has gone is of no use to the next exchange: it is closed like
    // an old one, so that the next open reaches a client that has come back. So is one
    // on which bytes arrived while it was held: the next request's answer could not be
    // told from them. The look takes nothing and does not wait.
    if (held && !held->Broken() && !held->InputWaiting() && now_() <= fCloseTime + kKeepTime) return held;
    return nullptr;  // an older or broken channel is closed as it goes out of scope
}

void TChannelHolder::SetChannel(const TChannelHandle& Value) {
    std::lock_guard g(lock_);
    if (Value == fChannel) return;
    fChannel = Value;  // a different held channel is closed here
    fCloseTime = now_();
}

void TChannelHolder::ReNew() {
    std::lock_guard g(lock_);
    fChannel.reset();
}

bool TChannelHolder::Holding() const {
    std::lock_guard g(lock_);
    return fChannel != nullptr;
}

TChannelHolder& ChannelHolder() {
    static TChannelHolder holder;
    return holder;
}

TChannelHandle VirtualChannelOpen(const std::string& VirtualName, std::uint32_t /*TimeOut*/) {
    if (TChannelHandle held = ChannelHolder().GetChannel()) return held;
    std::this_thread::sleep_for(250ms);
    TChannelHandle h;
    try {
        h = TChannelHandle(platform::rdp::VirtualChannel::Open(VirtualName));
    } catch (...) {
        h.reset();
    }
    if (!h) std::this_thread::sleep_for(500ms);
    std::this_thread::sleep_for(250ms);
    return h;
}

bool VirtualChannelRelease(const TChannelHandle& hChannel) {
    ChannelHolder().SetChannel(hChannel);
    return true;
}

bool VirtualChannelRead(const TChannelHandle& hChannel, std::uint32_t TimeOut, void* Buffer, std::uint32_t BufferSize,
                        std::uint32_t& BytesRead) {
    BytesRead = 0;
    return hChannel && hChannel->Read(TimeOut, Buffer, BufferSize, BytesRead);
}

bool VirtualChannelWrite(const TChannelHandle& hChannel, const void* Buffer, std::uint32_t Length,
                         std::uint32_t& BytesWritten) {
    BytesWritten = 0;
    return hChannel && hChannel->Write(Buffer, Length, BytesWritten);
}

}  // namespace vexa
