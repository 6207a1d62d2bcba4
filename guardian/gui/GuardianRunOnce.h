#pragma once
#include "framework/gui/ApplicationRunOnce.h"

namespace vexa {

// The single-instance guard of the overview window.
class TVEXAVezerudeVuzazuvo_UIRunOnce : public TCustom_ApplicationRunOnce {
public:
    static constexpr const char* Atom = "VEXA_VEZERUDEVUZAZUVO";
    TVEXAVezerudeVuzazuvo_UIRunOnce() : TCustom_ApplicationRunOnce(Atom) {}
};

// The single-instance guard of the help window.
class TVEXAVezerudeVuzazuvo_HelpRunOnce : public TCustom_ApplicationRunOnce {
public:
    static constexpr const char* Atom = "VEXA_VEZERUDEVUZAZUVO_HELP";
    TVEXAVezerudeVuzazuvo_HelpRunOnce() : TCustom_ApplicationRunOnce(Atom) {}
};

}  // namespace vexa
