/*
 * Checks the base class of the components: the update counter, the hooks called around a
 * component's lifetime, and the names generated within one owner. Two small subclasses serve as
 * probes, and objects are made through Create or CreateOwned.
 */
#include <gtest/gtest.h>

#include "ui/components/Component.h"

namespace vexa::ui {
namespace {

// Writes its hooks into a log that the caller owns and that must outlive the probe, since the last
// entry comes during destruction. The class name it reports is the stem of the generated names.
class TProbe : public Tvx_Component {
public:
    explicit TProbe(TComponent* owner, std::vector<std::string>* log = nullptr) : Tvx_Component(owner), log_(log) {}
    QString ClassName() const override { return QStringLiteral("TMessageObject"); }
    void InitComponent() override {
        if (log_) log_->push_back("init");
    }
    void DoneComponent() override {
        if (log_) log_->push_back("done");
    }

private:
    std::vector<std::string>* log_;
};

class Plain : public Tvx_Component {
public:
    explicit Plain(TComponent* owner) : Tvx_Component(owner) {}
    QString ClassName() const override { return QStringLiteral("Plain"); }
};

TEST(ComponentBase, UpdateCountNeverFallsBelowZero) {
    auto c = TComponent::Create<Plain>();
    c->BeginUpdate();
    c->BeginUpdate();
    c->EndUpdate();
    c->EndUpdate();
    c->EndUpdate();
    EXPECT_EQ(c->UpdateCount(), 0);
    // Had the surplus EndUpdate left the counter at -1, this call would only bring it to 0.
    c->BeginUpdate();
    EXPECT_EQ(c->UpdateCount(), 1);
}

TEST(ComponentBase, HooksRunAroundLifetimeWithTheDerivedClass) {
    std::vector<std::string> log;
    {
        auto owner = TComponent::Create<Plain>();
        TComponent::CreateOwned<TProbe>(*owner, &log);
        EXPECT_EQ(log, std::vector<std::string>{"init"});
        EXPECT_EQ(owner->ComponentCount(), 1);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"init", "done"}));
}

TEST(ComponentBase, UniqueNameTakesTheLowestFreeNumber) {
    auto owner = TComponent::Create<Plain>();
    TComponent::CreateOwned<TProbe>(*owner)->SetName("MessageObject1");
    TComponent::CreateOwned<TProbe>(*owner)->SetName("messageobject2");  // names compare without case
    TProbe* third = TComponent::CreateOwned<TProbe>(*owner);
    EXPECT_EQ(Tvx_CustomComponent::GetUniqueName(*third), "MessageObject3");
    // Freeing the component releases its name, so number 1 is the lowest free one again although 2
    // is still taken.
    TComponent::Free(owner->FindComponent("MessageObject1"));
    EXPECT_EQ(Tvx_CustomComponent::GetUniqueName(*third), "MessageObject1");
    // A class name without a leading T is used whole.
    Plain* plain = TComponent::CreateOwned<Plain>(*owner);
    EXPECT_EQ(Tvx_CustomComponent::GetUniqueName(*plain), "Plain1");
    EXPECT_THROW(plain->SetName("MESSAGEOBJECT2"), EComponentError);
}

}  // namespace
}  // namespace vexa::ui
