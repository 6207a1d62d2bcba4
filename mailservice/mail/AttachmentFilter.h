#pragma once
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace vexa {

// The filter through which the bytes of an attachment are copied into a stream.
class IAttachmentFilter {
  public:
    virtual ~IAttachmentFilter() = default;
    virtual void Filter(std::istream& aSource, std::ostream& aTarget) = 0;
    virtual std::string GetAttachmentFileName() const = 0;
    virtual void SetAttachmentFileName(const std::string& aValue) = 0;
};
using IAttachmentFilterPtr = std::shared_ptr<IAttachmentFilter>;

// Copies the whole source (from its start, in blocks of 1 MiB) to the target's current
// position and puts the source's position back, also when the copy fails (a failed read or
// write raises).
// AttachmentFileName is only kept.
class TAttachmentCustomFilter : public IAttachmentFilter {
  public:
    void Filter(std::istream& aSource, std::ostream& aTarget) override;
    std::string GetAttachmentFileName() const override { return FAttachmentFileName; }
    void SetAttachmentFileName(const std::string& aValue) override { FAttachmentFileName = aValue; }

  private:
    std::string FAttachmentFileName;
};

class TAttachmentDefaultFilter : public TAttachmentCustomFilter {};

// A new default filter on every call.
IAttachmentFilterPtr DefaultAttachmentFilter();

}  // namespace vexa
