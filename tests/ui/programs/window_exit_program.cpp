// A window program in miniature: makes the application, uses the modules named on the
// command line (each keeps process-wide objects), and returns from main. The test runs
// it as a child process: every module must come apart cleanly at exit (exit code 0).
//
//   window_exit_program <module>...   modules: layer collapse label chart taskbar dialogs
//                                               graphics, or all of them with "all"
// "layer" makes the window layer and says whether it connected the task-bar list.
#include <QApplication>
#include <QPainter>
#include <QImage>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/collapse/CollapsePanel.h"
#include "ui/core/WindowLayer.h"
#include "ui/dialogs/DialogHistory.h"
#include "ui/dialogs/Dialogs.h"
#include "ui/graphics/Gradient.h"
#include "ui/label/AutoSizeLabel.h"
#include "ui/progress/ProgressChart.h"
#include "ui/progress/TaskBar.h"

namespace {

using namespace vexa::ui;

void useCollapse() {
    TCollapsePanel panel;
    panel.SetCaption(QStringLiteral("Panel"));
    panel.resize(200, 100);
    panel.grab();
}

void useLabel() {
    TAutoSizeLabel label;
    label.SetCaption(QStringLiteral("Text"));
    label.grab();
}

void useChart() {
    Tvx_ProgressChart chart;
    chart.SetShowInTaskBar(true);
    chart.SetPosition(50);
    chart.grab();
}

void useTaskBar() { Tvx_TaskBar3::InitTaskbarList(); }

void useDialogs() {
    Tvx_Dialogs::GetButtonFont();
    Tvx_Dialogs::AddToHistoryStack(QStringLiteral("Title"), QStringLiteral("Text"), mtInformation, {mbOK}, mbOK,
                                   QString(), atDialog, 1);
}

void useGraphics() {
    QImage image(40, 20, QImage::Format_RGB32);
    QPainter painter(&image);
    DrawCachedGradient(painter, image.rect(), 0x00FF8000, 1.0f, 0x00000000);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> modules(argv + 1, argv + argc);
    QApplication app(argc, argv);
    const bool all = modules.size() == 1 && modules[0] == "all";
    if (all) modules = {"layer", "collapse", "label", "chart", "taskbar", "dialogs", "graphics"};
    std::unique_ptr<TWindowLayer> layer;
    for (const std::string& module : modules) {
        if (module == "layer") {
            layer = std::make_unique<TWindowLayer>();
            std::printf("task-bar list: %s\n", Tvx_TaskBar3::IsAvailable() ? "connected" : "none");
        }
        else if (module == "collapse") useCollapse();
        else if (module == "label") useLabel();
        else if (module == "chart") useChart();
        else if (module == "taskbar") useTaskBar();
        else if (module == "dialogs") useDialogs();
        else if (module == "graphics") useGraphics();
        else {
            std::fprintf(stderr, "unknown module %s\n", module.c_str());
            return 2;
        }
    }
    return 0;
}
