#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace vexa::ui {

class TCollapsePanel;

// One running height animation of a panel. Its ready callback runs exactly once: when
// the last step is done, when a newer change of the same panel ends it, or when the
// panel goes away.
class TTriggerObject {
public:
    using ReadyProc = std::function<void(TTriggerObject* Sender, bool ADirection)>;

    TTriggerObject(TCollapsePanel* AControl, int V1, int V2, int St, bool AExpand);
    ~TTriggerObject();
    TTriggerObject(const TTriggerObject&) = delete;
    TTriggerObject& operator=(const TTriggerObject&) = delete;

    void SetReadyProc(ReadyProc proc) { fReadyProc = std::move(proc); }
    // One step; true when the animation has reached its target.
    bool DoTrigger();
    // Ends the animation: leaves the stepper's list and runs the ready callback (once).
    void Finish();

    TCollapsePanel* Control() const { return fControl.data(); }
    int ValueFrom() const { return fValueFrom; }
    int ValueTo() const { return fValueTo; }
    int Steps() const { return fSteps; }
    int CurrentStep() const { return fStep; }
    bool Finished() const { return fFinished; }

    // The height after step i of n from a to b (the easing: sqrt(sin(t·π/2))).
    static int EasedHeight(int from, int to, int i, int n);

private:
    bool fExpand;
    QPointer<TCollapsePanel> fControl;
    int fValueFrom, fValueTo, fSteps, fIStep = 0, fStep;
    ReadyProc fReadyProc;
    bool fFinished = false;
};

// Steps every running animation on the GUI thread, about every 15 ms, while any runs.
// The pass walks a snapshot, so triggers ended or started during a pass are safe.
class TTriggerStepper : public QObject {
    Q_OBJECT
public:
    explicit TTriggerStepper(QObject* parent = nullptr);
    ~TTriggerStepper() override;

    // Starts the animation (after ending any running one of the same panel).
    TTriggerObject& Start(std::unique_ptr<TTriggerObject> trigger);
    void RemoveOngoingProcess(const TCollapsePanel* AControl);
    void Remove(TTriggerObject* trigger);
    // One pass over every running animation (the timer calls it; tests may too).
    void Pass();
    int Interval() const { return fInterval; }
    std::size_t Count() const { return fList.size(); }

private:
    std::vector<std::shared_ptr<TTriggerObject>> fList;
    QTimer fTimer;
    int fInterval = 15;
};

}  // namespace vexa::ui
