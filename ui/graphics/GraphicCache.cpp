/*
 * Stores shared graphics in a map by text key, with one mutex held for the length of each
 * operation.
 */
#include "ui/graphics/GraphicCache.h"

namespace vexa::ui {

void TGraphicCacheList::Add(const std::string& Key, GraphicPtr Value) {
    std::lock_guard lock(fLock);
    if (!fItems.emplace(Key, std::move(Value)).second) throw EListError("Duplicates not allowed");
}

void TGraphicCacheList::AddOrSetValue(const std::string& Key, GraphicPtr Value) {
    std::lock_guard lock(fLock);
    fItems[Key] = std::move(Value);
}

bool TGraphicCacheList::TryGetValue(const std::string& Key, GraphicPtr& Value) const {
    std::lock_guard lock(fLock);
    const auto it = fItems.find(Key);
    if (it == fItems.end()) {
        // A miss also empties the caller's pointer, so no earlier graphic lingers in it.
        Value.reset();
        return false;
    }
    Value = it->second;
    return true;
}

GraphicPtr TGraphicCacheList::TryAdd(const std::string& Key, GraphicPtr Value) {
    std::lock_guard lock(fLock);
    // emplace leaves an existing entry alone, and the result is copied out while the lock is still
    // held.
    return fItems.emplace(Key, std::move(Value)).first->second;
}

std::size_t TGraphicCacheList::Count() const {
    std::lock_guard lock(fLock);
    return fItems.size();
}

void TGraphicCacheList::Clear() {
    std::lock_guard lock(fLock);
    fItems.clear();
}

TGraphicCacheList& GraphicCache() {
    // A function-local static is initialised once even when several threads call first.
    static TGraphicCacheList cache;
    return cache;
}

}  // namespace vexa::ui
