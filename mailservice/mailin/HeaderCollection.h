#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::MailIn {

// Headers of a message or a part, in their order, values unfolded (encoded words decoded
// where the header is a text header).
class IHeaderCollection {
  public:
    int Count() const { return static_cast<int>(items_.size()); }
    // Raises EMailInException outside 0 .. Count - 1.
    const std::string& Name(int index) const;
    const std::string& Value(int index) const;
    // The value of the first header of that name (ASCII case ignored); empty when none.
    std::string GetValueOfKey(std::string_view name) const;
    bool Contains(std::string_view name) const;

    void Add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }

  private:
    std::vector<std::pair<std::string, std::string>> items_;
};
using IHeaderCollectionPtr = std::shared_ptr<IHeaderCollection>;

// Parses a block of header lines (folded lines joined, up to the first empty line) as found
// in delivery-status and disposition-notification parts and text/rfc822-headers. Values are
// trimmed and kept as written.
IHeaderCollection ParseHeaderBlock(std::string_view text, std::size_t* consumed = nullptr);

}  // namespace vexa::MailIn
