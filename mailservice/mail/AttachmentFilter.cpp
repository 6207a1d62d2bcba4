#include "mailservice/mail/AttachmentFilter.h"

#include <vector>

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
        if (got <= 0) break;
        aTarget.write(block.data(), got);
        if (!aTarget) break;
    }
}

IAttachmentFilterPtr DefaultAttachmentFilter() {
    return std::make_shared<TAttachmentDefaultFilter>();
}

}  // namespace vexa
