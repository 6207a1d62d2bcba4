#pragma once
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "framework/core/Exception.h"

namespace vexa::ui {

class TComponent;

// Runs a component's pre-destruction hooks (while its dynamic type is intact), then
// destroys it.
struct TComponentDeleter {
    void operator()(TComponent* component) const;
};
template <class T>
using TComponentPtr = std::unique_ptr<T, TComponentDeleter>;

// Raised for a name that the owner already holds.
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

// A non-visual component: an owner that destroys it, a name unique among the owner's
// components (compared without regard to case), and a tag. Components are made through
// Create (held by the caller) or CreateOwned (held by the owner).
class TComponent {
public:
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    template <class T, class... Args>
    static TComponentPtr<T> Create(Args&&... args) {
        TComponentPtr<T> component(std::make_unique<T>(nullptr, std::forward<Args>(args)...).release());
        static_cast<TComponent*>(component.get())->AfterConstruction();
        return component;
    }
    template <class T, class... Args>
    static T* CreateOwned(TComponent& owner, Args&&... args) {
        TComponentPtr<T> component(std::make_unique<T>(&owner, std::forward<Args>(args)...).release());
        T* raw = component.get();
        owner.insertComponent(TComponentPtr<TComponent>(component.release()));
        static_cast<TComponent*>(raw)->AfterConstruction();
        return raw;
    }
    // Destroys a component its owner holds (nothing for one without owner: its holder
    // destroys it).
    static void Free(TComponent* component);

    virtual QString ClassName() const = 0;
    TComponent* Owner() const { return owner_; }
    const QString& Name() const { return name_; }
    void SetName(const QString& name);
    std::intptr_t Tag = 0;

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int index) const { return components_.at(static_cast<std::size_t>(index)).get(); }
    TComponent* FindComponent(const QString& name) const;
    bool Destroying() const { return destroying_; }

protected:
    explicit TComponent(TComponent* owner) : owner_(owner) {}
    virtual void AfterConstruction() {}
    virtual void BeforeDestruction() { destroying_ = true; }

private:
    friend struct TComponentDeleter;
    void insertComponent(TComponentPtr<TComponent> component);

    TComponent* owner_;
    QString name_;
    bool destroying_ = false;
    std::vector<TComponentPtr<TComponent>> components_;
};

// Base of the library's non-visual components: an update counter and hooks after
// construction (InitComponent) and before destruction (DoneComponent).
class Tvx_CustomComponent : public TComponent {
public:
    virtual void InitComponent() {}
    virtual void DoneComponent() {}
    virtual void BeginUpdate() { ++fUpdateCount; }
    // An unmatched EndUpdate leaves the count at 0.
    virtual void EndUpdate() { fUpdateCount = fUpdateCount - 1 <= 0 ? 0 : fUpdateCount - 1; }
    int UpdateCount() const { return fUpdateCount; }

    // A name no component of AComponent's owner bears yet: the class name without a
    // leading "T" followed by the lowest free number from 1 ("MessageObject1").
    static QString GetUniqueName(const TComponent& AComponent);

protected:
    using TComponent::TComponent;
    void AfterConstruction() override { InitComponent(); }
    void BeforeDestruction() override {
        DoneComponent();
        TComponent::BeforeDestruction();
    }

private:
    std::int32_t fUpdateCount = 0;
};

class Tvx_Component : public Tvx_CustomComponent {
protected:
    using Tvx_CustomComponent::Tvx_CustomComponent;
};

}  // namespace vexa::ui
