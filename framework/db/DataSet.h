#pragma once

namespace vexa {

// Base of every dataset (the platform's TDataSet): open, close and the switch for
// attached controls. The database datasets derive from it (TIBCustomDataSet).
class TDataSet {
public:
    virtual ~TDataSet() = default;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool Active() const = 0;

    void DisableControls() { ++disableCount_; }
    void EnableControls() {
        if (disableCount_ > 0) --disableCount_;
    }
    bool ControlsDisabled() const { return disableCount_ > 0; }

private:
    int disableCount_ = 0;
};

}  // namespace vexa
