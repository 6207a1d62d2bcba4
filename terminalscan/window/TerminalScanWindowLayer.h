#pragma once
#include "ui/core/WindowLayer.h"

namespace vexa {

// The window layer of a program that carries the scanning client: the component
// library's start-up, and the "Twain-Fehler" box for a scanner setting that cannot be
// read or written (without a window layer such a failure has no one to tell).
class TTerminalScanWindowLayer : public ui::TWindowLayer {
public:
    TTerminalScanWindowLayer();
    ~TTerminalScanWindowLayer() override;
};

}  // namespace vexa
