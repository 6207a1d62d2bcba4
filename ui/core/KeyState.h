#pragma once
#include <memory>

namespace vexa::ui {

// The state of the modifier keys at this moment (the platform's asynchronous key state).
// Read through this interface so that tests can set it.
class IKeyState {
public:
    virtual ~IKeyState() = default;
    virtual bool ShiftDown() const = 0;
    virtual bool CtrlDown() const = 0;
};

// The key state in use: the keyboard's, unless one was set.
std::shared_ptr<const IKeyState> CurrentKeyState();
// Replaces the key state; nullptr goes back to the keyboard's.
void SetKeyState(std::shared_ptr<const IKeyState> state);

inline bool ShiftKeyDown() { return CurrentKeyState()->ShiftDown(); }
inline bool CtrlKeyDown() { return CurrentKeyState()->CtrlDown(); }

// A key state with fixed answers (tests, scripted runs).
class TFixedKeyState : public IKeyState {
public:
    TFixedKeyState(bool shift, bool ctrl) : shift_(shift), ctrl_(ctrl) {}
    bool ShiftDown() const override { return shift_; }
    bool CtrlDown() const override { return ctrl_; }

private:
    bool shift_;
    bool ctrl_;
};

}  // namespace vexa::ui
