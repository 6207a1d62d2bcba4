#pragma once
#include <cstddef>
#include <mutex>
#include <optional>

namespace vexa {

// A share of a server's threads for one kind of work that may wait long on something
// other than its peer (a database that accepts and never answers): at most Size() of
// them at once, so the rest of the threads stay for everything else. A ticket holds one
// place until it goes.
class TThreadShare {
public:
    class Ticket {
    public:
        explicit Ticket(TThreadShare& aShare) : FShare(&aShare) {}
        Ticket(Ticket&& aOther) noexcept : FShare(aOther.FShare) { aOther.FShare = nullptr; }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket() {
            if (FShare) FShare->Give();
        }

    private:
        TThreadShare* FShare;
    };

    explicit TThreadShare(std::size_t aSize) : FSize(aSize) {}
    TThreadShare(const TThreadShare&) = delete;
    TThreadShare& operator=(const TThreadShare&) = delete;

    // A place, or nothing when all are taken (the caller refuses its work at once rather
    // than hold a thread waiting for one).
    std::optional<Ticket> TryTake() {
        std::lock_guard lock(FLock);
        if (FTaken >= FSize) return std::nullopt;
        ++FTaken;
        return std::optional<Ticket>(std::in_place, *this);
    }
    std::size_t Size() const { return FSize; }
    std::size_t Taken() const {
        std::lock_guard lock(FLock);
        return FTaken;
    }

private:
    void Give() noexcept {
        std::lock_guard lock(FLock);
        --FTaken;
    }

    const std::size_t FSize;
    mutable std::mutex FLock;
    std::size_t FTaken = 0;
};

}  // namespace vexa
