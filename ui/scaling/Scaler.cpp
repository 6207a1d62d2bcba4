/*
 * Computes scale percents and applies them to values, rectangles and widget trees. One main
 * scaler, built on first use, takes its percent from the DPI, while control scalers load their own
 * from the registry and multiply it with the main one in EffectivePercent. ScaleValueNative leaves
 * that product out and uses the scaler's own percent. Resetting the shared state makes the next
 * MainScaler call build a new scaler.
 */
#include "ui/scaling/Scaler.h"

#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "framework/core/Exception.h"
#include "platform/registry/Registry.h"
#include "ui/graphics/GraphicCache.h"

namespace vexa::ui {
namespace {

int RoundEvenInt(double v) { return static_cast<int>(std::nearbyint(v)); }

// The text of a stored percent as a number; -1 when it is none.
int ParsePercent(const std::string& text) {
    // Eleven characters hold the longest int, sign included, and keep the sum below from
    // overflowing long long.
    if (text.empty() || text.size() > 11) return -1;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i >= text.size()) return -1;
    long long value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min()) return -1;
    return static_cast<int>(value);
}

std::string ScalingKeyPath() { return std::string("\\") + kVexaUserKey + kScalingSection; }

// Without a GUI application or a primary screen the result is 96, which means 100 percent.
int ScreenDpi() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()); app && app->primaryScreen()) {
        return RoundEvenInt(app->primaryScreen()->logicalDotsPerInchY());
    }
    return 96;
}

// The DPI source outlives a reset of the scaler, so a rebuilt main scaler asks the same source
// again.
struct MainScalerState {
    std::function<int()> dpiSource;
    std::unique_ptr<Tvx_ScalerWork> scaler;
};
MainScalerState& MainState() {
    static MainScalerState state;
    return state;
}

// A narrow no-break space keeps number and percent sign on one line.
const QString kPercent = QString(QChar(0x202F)) + QLatin1Char('%');

}  // namespace

// Computes a * b / c with a 64-bit product, rounding halves away from zero: 5 * 150 / 100 gives 8,
// and -5 gives -8. A zero divisor or a result outside int returns -1, which a caller can't tell
// from a true -1.
int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    const long long product = static_cast<long long>(a) * b;
    long long q = product / c;
    const long long r = product % c;
    // Half away from zero: compare twice the remainder with the divisor.
    if (2 * std::llabs(r) >= std::llabs(static_cast<long long>(c))) q += ((product < 0) != (c < 0)) ? -1 : 1;
    if (q > std::numeric_limits<int>::max() || q < std::numeric_limits<int>::min()) return -1;
    return static_cast<int>(q);
}

Tvx_Scaler::Tvx_Scaler(bool AMainScaler) : fMainScaler(AMainScaler) {}

void Tvx_Scaler::SetVirtualScale(int Value) {
    // Limits come before the checks: 200 is treated as 150, and a value of 100 or a second virtual
    // scale returns without an exception.
    const int limited = std::clamp(Value, 66, 150);
    if (fIsVirtual || limited == 100) return;
    if (!fMainScaler || typeid(*this) != typeid(Tvx_ScalerWork)) {
        throw vexa::Exception("Tvx_Scaler.IsVirtual darf ausschließlich im HauptScaler gesetzt werden.");
    }
    if (fScalePercent == 100) {
        SetScalePercent(limited);
        fIsVirtual = true;
    }
}

QString Tvx_Scaler::AsText(bool AInclActual) {
    QString text = QString::number(fScalePercent) + kPercent;
    if (AInclActual) {
        const int actual = ScalePercentActual();
        if (actual != fScalePercent) text += QStringLiteral(" (Effektiv ") + QString::number(actual) + kPercent + ')';
    }
    return text;
}

bool Tvx_Scaler::IsNativeScaled() { return ScreenDpi() != 96; }

Tvx_ScalerWork::Tvx_ScalerWork(bool AMainScaler) : Tvx_Scaler(AMainScaler) {
    if (AMainScaler) {
        const auto& source = MainState().dpiSource;
        // A display of 120 DPI gives 125 percent. Scalers for controls get their percent later,
        // from InitControlScaler.
        fScalePercent = MulDiv(source ? source() : ScreenDpi(), 100, 96);
        fScalePercentOrigin = fScalePercent;
    }
}

void Tvx_ScalerWork::InitControlScaler() {
    // The default must be in place before loading, because a missing registry value makes the load
    // write the current percent back.
    fScalePercent = GetDefaultScalePercent();
    LoadFromRegistry();
    fScalePercentOrigin = fScalePercent;
}

int Tvx_ScalerWork::EffectivePercent() {
    if (fMainScaler) return fScalePercent;
    // The own percent is limited here as well, since SetScalePercent of a control scaler stores
    // its value unchecked.
    const int own = std::clamp(fScalePercent, kMinStoredPercent, kMaxStoredPercent);
    const int main = MainScaler().ScalePercent();
    // Both factors multiply: a main scale of 125 and an own one of 120 give 150.
    return RoundEvenInt(main / 100.0 * (own / 100.0) * 100.0);
}

bool Tvx_ScalerWork::GetScaled() { return EffectivePercent() != 100; }

Tvx_Scaler& Tvx_ScalerWork::GetScaler() { return MainScaler(); }

void Tvx_ScalerWork::StoreScalePercent(int Value) {
    if (IsPlainWork()) throw vexa::Exception("ScalePercent darf nur in Ableitungen gesetzt werden");
    fScalePercent = Value;
}

void Tvx_ScalerWork::LoadFromRegistry() {
    if (fMainScaler) return;
    int stored = -1;
    try {
        platform::Registry reg(platform::HKEY_CURRENT_USER, platform::RegAccess::ReadWrite);
        if (reg.OpenKey(ScalingKeyPath(), false)) stored = ParsePercent(reg.ReadString(GetRegistryValueName()));
    } catch (const std::exception&) {
        stored = -1;  // unreadable (wrong type, broken hive): as missing
    }
    // Missing, unreadable and too small values all take the other branch, which keeps the default
    // and tries to store it. Too large ones are capped in memory, and the registry keeps its text.
    if (stored >= kMinStoredPercent) {
        StoreScalePercent(std::min(stored, kMaxStoredPercent));
    } else {
        try {
            SaveToRegistry();
        } catch (const std::exception&) {
            // keeps the default
        }
    }
    fScalePercentOrigin = fScalePercent;
}

void Tvx_ScalerWork::SaveToRegistry() {
    if (fMainScaler) return;
    try {
        platform::Registry reg(platform::HKEY_CURRENT_USER, platform::RegAccess::ReadWrite);
        if (!reg.OpenKey(ScalingKeyPath(), true)) {
            throw platform::ERegistryException::createKeyFailed(std::string(kVexaUserKey) + kScalingSection);
        }
        reg.WriteString(GetRegistryValueName(), std::to_string(fScalePercent));
    } catch (const std::exception& e) {
        // Failures of opening, creating and writing leave as one exception type, with the registry
        // path added to the message.
        throw platform::ERegistryException(std::string(e.what()) + "\n\n in Registrierung " + kVexaUserKey +
                                           kScalingSection + "\\");
    }
}

int Tvx_ScalerWork::ScaleValue(int AValue) {
    const int e = EffectivePercent();
    return e == 100 ? AValue : MulDiv(AValue, e, 100);
}

int Tvx_ScalerWork::ScaleValuePartial(int AValue, double APartialScale) {
    const int e = EffectivePercent();
    if (e == 100) return AValue;
    const double q = std::clamp(APartialScale, 0.0, 2.0);
    // The partial factor weights just the distance from 100 percent: 150 with 0.5 gives 125, so 40
    // becomes 50. A factor of 0 leaves the value as it is, and 2 doubles the effect.
    const int f = RoundEvenInt(((e / 100.0 - 1.0) * q + 1.0) * 100.0);
    return MulDiv(AValue, f, 100);
}

int Tvx_ScalerWork::ScaleValueNative(int AValue) {
    return fScalePercent == 100 ? AValue : MulDiv(AValue, fScalePercent, 100);
}

// Rounding makes this an approximate inverse: at 66 percent a 1 scales to 1, which comes back as
// 2.
int Tvx_ScalerWork::ScaleValueReverse(int AValue) {
    const int e = EffectivePercent();
    return e == 100 ? AValue : MulDiv(AValue, 100, e);
}

bool Tvx_ScalerWork::ScaleRect(QRect& ARect) {
    if (!GetScaled()) return false;
    const int left = ScaleValue(ARect.left());
    const int top = ScaleValue(ARect.top());
    // Width and height are scaled themselves instead of the right and bottom edges, which QRect
    // places one pixel inside.
    const int width = ScaleValue(ARect.width());
    const int height = ScaleValue(ARect.height());
    const QRect scaled(left, top, width, height);
    // Small values may round back to themselves, so true means that the rectangle really changed.
    if (scaled == ARect) return false;
    ARect = scaled;
    return true;
}

void Tvx_ScalerWork::ScaleWinControl(QWidget* AWinControl) {
    if (!AWinControl) return;
    // Read once, so the whole tree gets the same percent. Nothing marks the widgets as scaled, and
    // a second call enlarges them again.
    const int e = EffectivePercent();
    if (e == 100) return;
    auto scale = [e](int v) { return MulDiv(v, e, 100); };
    std::function<void(QWidget*, bool)> apply = [&](QWidget* w, bool top) {
        const QRect g = w->geometry();
        if (top) {
            // The outermost widget keeps its position; children are also moved, to keep the
            // layout's proportions.
            w->resize(scale(g.width()), scale(g.height()));
        } else {
            w->setGeometry(scale(g.x()), scale(g.y()), scale(g.width()), scale(g.height()));
        }
        // Children without a font of their own inherit the scaled one from their parent; scaling
        // theirs too would count the percent twice.
        if (top || w->testAttribute(Qt::WA_SetFont)) {
            QFont font = w->font();
            // Qt reports a pixel size of -1 for fonts set in points.
            if (font.pixelSize() > 0) {
                font.setPixelSize(std::max(1, scale(font.pixelSize())));
            } else {
                font.setPointSizeF(font.pointSizeF() * e / 100.0);
            }
            w->setFont(font);
        }
        for (QObject* child : w->children()) {
            // Child windows such as dialogs have their own geometry on the screen and are left
            // out.
            if (auto* cw = qobject_cast<QWidget*>(child); cw && !cw->isWindow()) apply(cw, false);
        }
    };
    apply(AWinControl, true);
}

bool Tvx_ScalerWork::ScaleFormIfNotScaled(QWidget* AForm) {
    Tvx_ScalerWork& main = MainScaler();
    if (!main.GetScaled() || !AForm) return false;
    // Qt already scales for the device; the form's own "Scaled" flag (default on) stands
    // for that, so only a virtual scale enlarges such a form.
    const QVariant flag = AForm->property("Scaled");
    // A form without the property counts as scaled by the platform.
    const bool platformScaled = !flag.isValid() || flag.toBool();
    if (platformScaled && !main.IsVirtual()) return false;
    main.ScaleWinControl(AForm);
    AForm->setProperty("Scaled", true);
    return true;
}

Tvx_ControlScaler::Tvx_ControlScaler(std::string valueName, std::function<void()> refresh)
    : Tvx_ScalerWork(false), fValueName(std::move(valueName)), fRefresh(std::move(refresh)) {
    // Runs in the body, when value name and callback are already stored.
    InitControlScaler();
}

void Tvx_ControlScaler::SetScalePercent(int Value) {
    // Changes the percent in memory and refreshes; storing it takes a separate SaveToRegistry
    // call.
    fScalePercent = Value;
    if (fRefresh) fRefresh();
}

Tvx_ScalerWork& MainScaler() {
    auto& state = MainState();
    // The returned reference ends with the next reset, so callers should fetch it anew instead of
    // keeping it.
    if (!state.scaler) state.scaler = std::make_unique<Tvx_ScalerWork>(true);
    return *state.scaler;
}

void SetMainScalerDpiSource(std::function<int()> source) {
    MainState().dpiSource = std::move(source);
    // Dropping the scaler makes the new source count, as the DPI is read just once, at
    // construction.
    MainState().scaler.reset();
}

void ResetMainScaler() { MainState().scaler.reset(); }

void TScaleClasses::Add(const std::string& controlClass, Tvx_Scaler* scaler) {
    // A duplicate throws and leaves the first entry in place. The pointer is not owned: remove it
    // before its scaler dies, because SetScaleValue calls through it.
    if (!fItems.emplace(controlClass, scaler).second) throw EListError("Duplicates not allowed");
}

void TScaleClasses::Remove(const std::string& controlClass) { fItems.erase(controlClass); }

Tvx_Scaler* TScaleClasses::Find(const std::string& controlClass) const {
    const auto it = fItems.find(controlClass);
    return it == fItems.end() ? nullptr : it->second;
}

void TScaleClasses::SetScaleValue(int Value) {
    // An unchanged value returns early, so a scaler added after the last change keeps its own
    // percent until a different value is set.
    if (Value == fScaleValue) return;
    fScaleValue = Value;
    for (auto& [name, scaler] : fItems) scaler->SetScalePercent(Value);
}

TScaleClasses& ScaleClasses() {
    static TScaleClasses classes;
    return classes;
}

}  // namespace vexa::ui
