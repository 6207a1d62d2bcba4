#pragma once
#include "framework/gui/ApplicationRunOnce.h"
#include "mailservice/service/MailServiceIdentity.h"

namespace vexa {

// The single-instance guard of the mail service's settings window.
class TVEXA_MailService_UIRunOnce : public TCustom_ApplicationRunOnce {
public:
    TVEXA_MailService_UIRunOnce() : TCustom_ApplicationRunOnce(kMailServiceUIAtom) {}
};

}  // namespace vexa
