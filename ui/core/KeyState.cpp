/*
 * Keeps one process-wide key state behind a mutex and falls back to the live keyboard when none is
 * set.
 */
#include "ui/core/KeyState.h"

#include <QGuiApplication>

#include <mutex>

namespace vexa::ui {

namespace {

class KeyboardState : public IKeyState {
public:
    bool ShiftDown() const override { return modifiers().testFlag(Qt::ShiftModifier); }
    bool CtrlDown() const override { return modifiers().testFlag(Qt::ControlModifier); }

private:
    static Qt::KeyboardModifiers modifiers() {
        // Without a QGuiApplication the keyboard cannot be queried, so no modifier counts as held.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return {};
        return QGuiApplication::queryKeyboardModifiers();
    }
};

struct KeyStateSlot {
    std::mutex mutex;
    std::shared_ptr<const IKeyState> state;
};

KeyStateSlot& slot() {
    static KeyStateSlot s;
    return s;
}

}  // namespace

std::shared_ptr<const IKeyState> CurrentKeyState() {
    KeyStateSlot& s = slot();
    std::lock_guard lock(s.mutex);
    // Fills an empty slot, at first use or after SetKeyState(nullptr). Callers share ownership, so
    // a state replaced meanwhile lives until they release it.
    if (!s.state) s.state = std::make_shared<KeyboardState>();
    return s.state;
}

void SetKeyState(std::shared_ptr<const IKeyState> state) {
    KeyStateSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.state = std::move(state);
}

}  // namespace vexa::ui
