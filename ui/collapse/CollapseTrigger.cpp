/*
 * Runs the height animations of collapsible panels. A stepper with one timer holds the running
 * animations; each tick moves them one step along an easing curve, and an animation that reaches
 * its target leaves the list and calls its ready callback once. Starting an animation for a panel
 * first ends the one it already has.
 */
#include "ui/collapse/CollapseTrigger.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/collapse/CollapsePanel.h"

namespace vexa::ui {

// Starts fast and slows down: from 100 to 300 in 10 steps, step 1 gives 179, step 5 gives 268 and
// step 10 exactly 300. n must not be 0.
int TTriggerObject::EasedHeight(int from, int to, int i, int n) {
    const double t = static_cast<double>(i) / n;
    int step = from + static_cast<int>(std::nearbyint((to - from) * std::sqrt(std::sin(t * std::numbers::pi / 2.0))));
    return to >= from ? std::min(step, to) : std::max(step, to);
}

TTriggerObject::TTriggerObject(TCollapsePanel* AControl, int V1, int V2, int St, bool AExpand)
    : fExpand(AExpand), fControl(AControl), fValueFrom(V1), fValueTo(V2), fSteps(std::clamp(St, 0, 50)), fStep(V1) {
    if (AControl) {
        AControl->SetSizeing(true);
        // The frame starts where the panel is: hidden for an expansion, full for a collapse.
        AControl->SetExpandProgress(AExpand ? 1.0f : 0.0f);
    }
}

TTriggerObject::~TTriggerObject() = default;

bool TTriggerObject::DoTrigger() {
    TCollapsePanel* panel = fControl.data();
    if (fStep != fValueTo) {
        double t = 1.0;
        // Zero steps means one jump to the target, which also keeps the division below away from
        // zero.
        if (fSteps == 0) {
            fStep = fValueTo;
        } else {
            ++fIStep;
            t = static_cast<double>(fIStep) / fSteps;
            fStep = EasedHeight(fValueFrom, fValueTo, fIStep, fSteps);
        }
        if (panel) {
            // Rounding can reach the target before the last step. Sizing is switched off before
            // the final height is set, so that call already sees the end state.
            if (fStep == fValueTo) {
                panel->SetSizeing(false);
                panel->SetExpandProgress(fExpand ? 0.0f : 1.0f);
            } else {
                const double angle = (fExpand ? 1.0 - t : t) * std::numbers::pi / 2.0;
                panel->SetExpandProgress(static_cast<float>(std::sin(angle)));
            }
            if (fStep != panel->height()) {
                panel->SetAnimatedHeight(fStep);
                if (panel->AutoScrollInView()) panel->ScrollInView();
            }
        }
    }
    return fStep == fValueTo;
}

void TTriggerObject::Finish() {
    if (fFinished) return;
    // Set before the callback, so a callback that leads back here does not run twice.
    fFinished = true;
    if (fReadyProc) {
        try {
            fReadyProc(this, fExpand);
        } catch (...) {
            // a failing ready handler ends the animation all the same
        }
    }
}

TTriggerStepper::TTriggerStepper(QObject* parent) : QObject(parent) {
    fTimer.setInterval(fInterval);
    fTimer.setTimerType(Qt::PreciseTimer);
    connect(&fTimer, &QTimer::timeout, this, &TTriggerStepper::Pass);
}

TTriggerStepper::~TTriggerStepper() {
    fTimer.stop();
    // Animations still running end now, each with its ready callback.
    auto list = std::move(fList);
    for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)->Finish();
}

TTriggerObject& TTriggerStepper::Start(std::unique_ptr<TTriggerObject> trigger) {
    RemoveOngoingProcess(trigger->Control());
    std::shared_ptr<TTriggerObject> shared(std::move(trigger));
    fList.push_back(shared);
    if (!fTimer.isActive()) fTimer.start();
    return *shared;
}

void TTriggerStepper::Remove(TTriggerObject* trigger) {
    std::shared_ptr<TTriggerObject> keep;
    for (auto it = fList.begin(); it != fList.end(); ++it) {
        if (it->get() == trigger) {
            keep = *it;
            fList.erase(it);
            break;
        }
    }
    // Called after the erase, so the callback sees a list without this animation and may start
    // another; keep holds the object alive meanwhile. The timer check comes last for the same
    // reason.
    if (keep) keep->Finish();
    if (fList.empty()) fTimer.stop();
}

void TTriggerStepper::RemoveOngoingProcess(const TCollapsePanel* AControl) {
    if (!AControl) return;
    for (int i = static_cast<int>(fList.size()) - 1; i >= 0; --i) {
        // The callback run by Remove can shorten the list, so the index is checked again.
        if (i < static_cast<int>(fList.size()) && fList[static_cast<std::size_t>(i)]->Control() == AControl) {
            Remove(fList[static_cast<std::size_t>(i)].get());
        }
    }
}

void TTriggerStepper::Pass() {
    // A snapshot: ready callbacks may start or end animations while the pass runs.
    const auto snapshot = fList;
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        const std::shared_ptr<TTriggerObject>& trigger = *it;
        // A callback earlier in this pass may have ended this one.
        if (trigger->Finished()) continue;
        try {
            if (trigger->DoTrigger()) Remove(trigger.get());
        } catch (...) {
            // one panel's failing step never stops the others
        }
    }
    if (fList.empty()) fTimer.stop();
}

}  // namespace vexa::ui
