#pragma once
#include <QObject>

namespace vexa::ui {

// The window layer of a window program: made right after the program's QApplication and
// ended before it.
//
// Start-up: the task-bar list is connected, so the progress charts can show progress on
// the program's launcher entry from the first one on. While it stands, a dialog given no
// position of its own opens centred over the window it belongs to (on the screen when it
// belongs to none), every top-level window that is shown is kept inside the work area of
// its screen, frame included (a window larger than the work area is made as small as it
// allows), and a program ends only through its own windows' close: closing a message box
// or an editor never counts as closing the last window.
//
// The modules that keep Qt objects for the whole process (panel holder, task-bar list,
// dialog button font) end with the application whether or not a layer was made.
class TWindowLayer : public QObject {
public:
    TWindowLayer();
    ~TWindowLayer() override;
    TWindowLayer(const TWindowLayer&) = delete;
    TWindowLayer& operator=(const TWindowLayer&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool quitOnLastWindowClosed_ = true;
};

}  // namespace vexa::ui
