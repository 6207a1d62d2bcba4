/*
 * Keeps components in an ownership tree: each one holds its children through unique pointers and
 * takes them down with itself. TComponentDeleter flags a held component, runs its hook and only
 * then deletes it. Names live in the same tree, since SetName and GetUniqueName both ask the
 * owner's FindComponent, which looks at direct children only.
 */
#include "ui/components/Component.h"

#include <algorithm>

namespace vexa::ui {

void TComponentDeleter::operator()(TComponent* component) const {
    if (component == nullptr) return;
    component->destroying_ = true;
    component->BeforeDestruction();
    std::default_delete<TComponent>()(component);
}

TComponent::~TComponent() {
    // All owned components learn first that they are going (so none frees another
    // twice), then go last to first, each out of the list before it is destroyed.
    for (const auto& component : components_) component->destroying_ = true;
    while (!components_.empty()) {
        TComponentPtr<TComponent> last = std::move(components_.back());
        components_.pop_back();
    }
}

void TComponent::insertComponent(TComponentPtr<TComponent> component) {
    components_.push_back(std::move(component));
}

void TComponent::Free(TComponent* component) {
    if (component == nullptr || component->owner_ == nullptr) return;
    auto& siblings = component->owner_->components_;
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& p) { return p.get() == component; });
    if (it == siblings.end()) return;
    // Moved out before the erase, so destruction happens on return and the component's hooks see
    // an owner's list that no longer holds it.
    TComponentPtr<TComponent> freed = std::move(*it);
    siblings.erase(it);
}

void TComponent::SetName(const QString& name) {
    // Covers a change of case only; the lookup below would find this component itself and throw.
    if (name.compare(name_, Qt::CaseInsensitive) == 0) {
        name_ = name;
        return;
    }
    // The empty name skips the lookup, so several components of one owner may stay unnamed.
    if (!name.isEmpty() && owner_ != nullptr && owner_->FindComponent(name) != nullptr) {
        throw EComponentError("Eine Komponente mit der Bezeichnung " + name.toStdString() + " existiert bereits");
    }
    name_ = name;
}

TComponent* TComponent::FindComponent(const QString& name) const {
    if (name.isEmpty()) return nullptr;
    for (const auto& component : components_) {
        if (component->name_.compare(name, Qt::CaseInsensitive) == 0) return component.get();
    }
    return nullptr;
}

QString Tvx_CustomComponent::GetUniqueName(const TComponent& AComponent) {
    QString base = AComponent.ClassName();
    if (base.startsWith(QChar(u'T'))) base.remove(0, 1);
    const TComponent* owner = AComponent.Owner();
    for (int number = 1;; ++number) {
        const QString name = base + QString::number(number);
        if (owner == nullptr || owner->FindComponent(name) == nullptr) return name;
    }
}

}  // namespace vexa::ui
