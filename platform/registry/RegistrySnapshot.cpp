/*
 * Copies a registry branch into an in-memory tree and answers key and value queries from that tree
 * alone. Read resolves the path inside one hive read and hands the rows to the constructor, which
 * links them into nodes. From then on the tree stays unchanged and only the current-key pointer
 * moves. Lookups fold each name as the map keys are folded, and the typed reads pass the found
 * value to the shared decoders.
 */
#include "platform/registry/RegistrySnapshot.h"

#include <functional>
#include <unordered_map>

#include "platform/registry/Hive.h"
#include "platform/registry/KeyPath.h"
#include "platform/registry/NameFolding.h"
#include "platform/registry/RegValueDecode.h"

namespace vexa::platform {

// One key of the copy. A node owns its subkeys, so the root node keeps the whole tree alive and
// plain Node pointers stay valid as long as it does.
struct RegistrySnapshot::Node {
    std::string name;
    std::string path;  // absolute, without leading "\"
    // Keyed by the folded name: the map's order is the registry's enumeration order.
    std::map<std::string, std::unique_ptr<Node>> children;
    // Folded name to the stored name and the value; the stored name is kept for enumeration.
    std::map<std::string, std::pair<std::string, RegValue>> values;
};

std::optional<RegistrySnapshot> RegistrySnapshot::Read(Registry& registry, const std::string& key, std::int64_t depth) {
    const KeyPath path = parseKeyPath(key);
    Hive* hive = registry.existingHive();
    if (!hive) return std::nullopt;
    std::vector<std::string> rootPath;
    // A relative path starts at the object's open key, so that key's path goes in front: with
    // "Software" open, "Vexa\Mail" gives Software, Vexa, Mail.
    if (!path.absolute) rootPath = parseKeyPath(registry.CurrentPath()).parts;
    rootPath.insert(rootPath.end(), path.parts.begin(), path.parts.end());

    std::optional<RegistrySnapshot> snapshot;
    hive->read([&] {
        std::int64_t id = path.absolute ? Hive::kRoot : registry.currentKeyId();
        // The open key is only an id held by the registry object, and the key behind it may have
        // been deleted since it was opened.
        if (!hive->keyExists(id)) return;
        for (const auto& part : path.parts) {
            const auto child = hive->findChild(id, part);
            if (!child) return;
            id = *child;
        }
        std::vector<KeyRow> keys;
        std::vector<ValueRow> values;
        hive->readTree(id, keys, values, depth);
        snapshot.emplace(std::move(rootPath), id, keys, std::move(values));
    });
    return snapshot;
}

RegistrySnapshot::RegistrySnapshot(std::vector<std::string> rootPath, std::int64_t rootId,
                                   const std::vector<KeyRow>& keys, std::vector<ValueRow> values)
    : rootPath_(std::move(rootPath)), root_(std::make_unique<Node>()), current_(root_.get()) {
    // The copied key's own name and path come from the path asked for, not from a row.
    root_->name = rootPath_.empty() ? std::string() : rootPath_.back();
    root_->path = joinKeyPath(rootPath_);

    std::unordered_map<std::int64_t, Node*> byId{{rootId, root_.get()}};
    std::unordered_map<std::int64_t, std::unique_ptr<Node>> unlinked;
    // Rows may come in any order, so all nodes are made before any is linked. With root 5, a row 9
    // under 7 may precede the row 7 under 5.
    for (const KeyRow& row : keys) {
        // The copied key already has its node, and its parent lies outside the copy.
        if (row.id == rootId) continue;
        auto node = std::make_unique<Node>();
        node->name = row.name;
        byId[row.id] = node.get();
        unlinked.emplace(row.id, std::move(node));
    }
    for (const KeyRow& row : keys) {
        auto it = unlinked.find(row.id);
        auto parent = byId.find(row.parent);
        if (it == unlinked.end() || parent == byId.end()) continue;
        // Moving the pointer leaves the node where it is, so byId stays usable for the values
        // below. A row whose parent is not among the rows stays in unlinked and is freed with it.
        parent->second->children.emplace(row.folded, std::move(it->second));
    }
    // Needs the finished links, since each path extends its parent's. Below the hive root, whose
    // path is empty, the child's name stands alone without a leading separator.
    std::function<void(Node&)> setPaths = [&](Node& node) {
        for (auto& [folded, child] : node.children) {
            child->path = node.path.empty() ? child->name : node.path + "\\" + child->name;
            setPaths(*child);
        }
    };
    setPaths(*root_);
    for (ValueRow& row : values) {
        auto node = byId.find(row.key);
        if (node == byId.end()) continue;
        node->second->values.emplace(std::move(row.folded), std::make_pair(std::move(row.name), std::move(row.value)));
    }
}

// Defaulted here, where Node is complete. The nodes live on the heap, so current_ still points
// into the tree after the move.
RegistrySnapshot::RegistrySnapshot(RegistrySnapshot&&) noexcept = default;
RegistrySnapshot& RegistrySnapshot::operator=(RegistrySnapshot&&) noexcept = default;
RegistrySnapshot::~RegistrySnapshot() = default;

// Returns nullptr when a part is missing. A relative path without parts yields the current key
// itself.
const RegistrySnapshot::Node* RegistrySnapshot::find(const std::string& key) const {
    const KeyPath path = parseKeyPath(key);
    const Node* node = current_;
    std::size_t first = 0;
    if (path.absolute) {
        // The path must run through the copied key.
        if (path.parts.size() < rootPath_.size()) return nullptr;
        for (std::size_t i = 0; i < rootPath_.size(); ++i)
            if (foldRegistryName(path.parts[i]) != foldRegistryName(rootPath_[i])) return nullptr;
        node = root_.get();
        // The parts matched above are already covered by the root node. For a copy of
        // "Software\Vexa", "\Software\Vexa\Mail" starts at part 2, Mail, while "\Software" is too
        // short and is not found.
        first = rootPath_.size();
    }
    for (std::size_t i = first; i < path.parts.size(); ++i) {
        const auto it = node->children.find(foldRegistryName(path.parts[i]));
        if (it == node->children.end()) return nullptr;
        node = it->second.get();
    }
    return node;
}

bool RegistrySnapshot::OpenKeyReadOnly(const std::string& key) {
    const Node* node = find(key);
    if (!node) return false;
    current_ = node;
    return true;
}

void RegistrySnapshot::CloseKey() { current_ = root_.get(); }

bool RegistrySnapshot::KeyExists(const std::string& key) const { return find(key) != nullptr; }

std::string RegistrySnapshot::CurrentPath() const { return current_->path; }

std::vector<std::string> RegistrySnapshot::GetKeyNames() const {
    std::vector<std::string> names;
    for (const auto& [folded, child] : current_->children) names.push_back(child->name);
    return names;
}

std::vector<std::string> RegistrySnapshot::GetValueNames() const {
    std::vector<std::string> names;
    for (const auto& [folded, entry] : current_->values) names.push_back(entry.first);
    return names;
}

// Points into the current node, or is nullptr for a missing value, which keeps that apart from a
// value with empty data.
const RegValue* RegistrySnapshot::value(const std::string& name) const {
    const auto it = current_->values.find(foldRegistryName(name));
    return it == current_->values.end() ? nullptr : &it->second.second;
}

bool RegistrySnapshot::ValueExists(const std::string& name) const { return value(name) != nullptr; }

std::optional<RegType> RegistrySnapshot::GetDataType(const std::string& name) const {
    const RegValue* v = value(name);
    return v ? std::optional<RegType>(v->type) : std::nullopt;
}

std::optional<RegValue> RegistrySnapshot::GetData(const std::string& name) const {
    const RegValue* v = value(name);
    return v ? std::optional<RegValue>(*v) : std::nullopt;
}

// A missing value reaches the decoder as nullopt, so the decoder settles what that means.
std::string RegistrySnapshot::ReadString(const std::string& name) const { return decodeRegString(GetData(name), name); }

std::vector<std::string> RegistrySnapshot::ReadMultiString(const std::string& name) const {
    return decodeRegMultiString(GetData(name), name);
}

std::int32_t RegistrySnapshot::ReadInteger(const std::string& name) const {
    // Same 32 bits read as signed: 0xFFFFFFFF becomes -1.
    return static_cast<std::int32_t>(ReadDWord(name));
}

std::uint32_t RegistrySnapshot::ReadDWord(const std::string& name) const { return decodeRegDWord(GetData(name), name); }

bool RegistrySnapshot::ReadBool(const std::string& name) const { return ReadDWord(name) != 0; }

std::uint64_t RegistrySnapshot::ReadQWord(const std::string& name) const { return decodeRegQWord(GetData(name), name); }

std::vector<std::uint8_t> RegistrySnapshot::ReadBinaryData(const std::string& name) const {
    return decodeRegBinary(GetData(name), name);
}

double RegistrySnapshot::ReadFloat(const std::string& name) const { return decodeRegFloat(GetData(name), name); }

}  // namespace vexa::platform
