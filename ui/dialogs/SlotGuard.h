#pragma once
#include <functional>
#include <utility>

namespace vexa::ui {

// Runs a slot body so that no exception reaches Qt's event loop: a failure is shown as
// an error dialog (and logged when even that fails).
void RunGuarded(const std::function<void()>& body);

// Wraps a slot body for connect(): connect(button, &QPushButton::clicked, this, Guarded([this] { ... }));
template <class F>
auto Guarded(F body) {
    return [body = std::move(body)](auto&&... args) {
        RunGuarded([&] { body(std::forward<decltype(args)>(args)...); });
    };
}

}  // namespace vexa::ui
