#pragma once
#include <memory>

namespace vexa {

// Frees the object the pointer owns (when there is one) and empties the pointer; a
// failure while freeing is swallowed.
template <typename T, typename D>
void FreeAndNilSafe(std::unique_ptr<T, D>& Obj) noexcept {
    try {
        Obj.reset();
    } catch (...) {
    }
}

template <typename T>
void FreeAndNilSafe(std::shared_ptr<T>& Obj) noexcept {
    try {
        Obj.reset();
    } catch (...) {
    }
}

}  // namespace vexa
