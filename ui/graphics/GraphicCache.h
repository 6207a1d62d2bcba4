#pragma once
#include <QImage>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/core/Exception.h"

namespace vexa::ui {

// The list classes' failure ("Duplicates not allowed" for a key added twice).
class EListError : public vexa::Exception {
public:
    using vexa::Exception::Exception;
};

using GraphicPtr = std::shared_ptr<const QImage>;

// The process-wide cache of computed graphics (gradient strips, ...), keyed by text.
// Nothing is ever evicted. Every operation runs under the cache's lock, from any thread;
// a graphic handed out stays valid for as long as the caller holds it.
class TGraphicCacheList {
public:
    // Raises EListError "Duplicates not allowed" when the key is present.
    void Add(const std::string& Key, GraphicPtr Value);
    void AddOrSetValue(const std::string& Key, GraphicPtr Value);
    bool TryGetValue(const std::string& Key, GraphicPtr& Value) const;
    // Adds the value unless the key is present; returns the graphic that the cache holds
    // under the key afterwards (so two threads racing on one miss both get one graphic).
    GraphicPtr TryAdd(const std::string& Key, GraphicPtr Value);
    std::size_t Count() const;
    void Clear();

private:
    mutable std::mutex fLock;
    std::unordered_map<std::string, GraphicPtr> fItems;
};

// The process's cache, made on first use.
TGraphicCacheList& GraphicCache();

}  // namespace vexa::ui
