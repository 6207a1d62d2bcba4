#include "terminalscan/window/TerminalScanWindowLayer.h"

#include <QString>

#include "terminalscan/ScannerSettings.h"
#include "ui/dialogs/Dialogs.h"

namespace vexa {

TTerminalScanWindowLayer::TTerminalScanWindowLayer() {
    SetTwainRegistryErrorHandler([](int, const std::string& text) {
        ui::Tvx_Dialogs::MessageDlg(QStringLiteral("Twain-Fehler"), QString::fromStdString(text), ui::mtError,
                                    {ui::mbOK}, 0);
    });
}

TTerminalScanWindowLayer::~TTerminalScanWindowLayer() { SetTwainRegistryErrorHandler({}); }

}  // namespace vexa
