#include "mailservice/mail/AttachmentFilter.h"

#include <vector>

#include "framework/core/Exception.h"

namespace vexa {

void TAttachmentCustomFilter::Filter(std::istream& aSource, std::ostream& aTarget) {
    aSource.clear();
    const std::streampos position = aSource.tellg();
    struct Restore {
        std::istream& s;
        std::streampos p;
        ~Restore() {
            s.clear();
            s.seekg(p);
        }
    } restore{aSource, position};
    aSource.seekg(0);
    std::vector<char> block(1048576);
    while (aSource) {
        aSource.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = aSource.gcount();
        if (aSource.bad()) throw Exception("Stream read error");
        if (got <= 0) break;
        aTarget.write(block.data(), got);
        // A copy that stopped short is a failure, not a shorter attachment.
        if (!aTarget) throw Exception("Stream write error");
    }
}

IAttachmentFilterPtr DefaultAttachmentFilter() {
    return std::make_shared<TAttachmentDefaultFilter>();
}

}  // namespace vexa
