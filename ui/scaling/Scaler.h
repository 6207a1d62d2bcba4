#pragma once
#include <QRect>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeindex>

class QWidget;

namespace vexa::ui {

// Decides by how much on-screen measures grow. The main scaler follows the display's
// resolution; a control scaler (one per kind of control) keeps its own percent per user
// in the registry, and applies main / 100 × own / 100 × 100 (the effective percent).
// All operations belong to the GUI thread.
class Tvx_Scaler {
public:
    explicit Tvx_Scaler(bool AMainScaler);
    virtual ~Tvx_Scaler() = default;
    Tvx_Scaler(const Tvx_Scaler&) = delete;
    Tvx_Scaler& operator=(const Tvx_Scaler&) = delete;

    int ScalePercent() const { return fScalePercent; }
    int ScalePercentActual() { return ScaleValue(100); }
    bool IsVirtual() const { return fIsVirtual; }
    bool Modified() const { return fScalePercentOrigin != fScalePercent; }
    void SetVirtualScale(int Value);

    virtual bool GetScaled() = 0;
    bool Scaled() { return GetScaled(); }
    virtual void SetScalePercent(int Value) { fScalePercent = Value; }
    virtual void LoadFromRegistry() = 0;
    virtual void SaveToRegistry() = 0;
    virtual Tvx_Scaler& GetScaler() = 0;
    virtual int ScaleValue(int AValue) = 0;
    virtual int ScaleValuePartial(int AValue, double APartialScale) = 0;
    virtual int ScaleValueNative(int AValue) = 0;
    virtual int ScaleValueReverse(int AValue) = 0;
    virtual bool ScaleRect(QRect& ARect) = 0;
    virtual void ScaleWinControl(QWidget* AWinControl) = 0;
    virtual bool ScaleFormIfNotScaled(QWidget* AForm) = 0;

    // "125 %" (narrow no-break space before the percent sign); with AInclActual and an
    // effective percent that differs, " (Effektiv 138 %)" follows.
    QString AsText(bool AInclActual);
    // The display's vertical resolution is not 96 pixels per inch.
    static bool IsNativeScaled();

protected:
    bool fIsVirtual = false;
    int fScalePercentOrigin = 100;
    int fScalePercent = 100;
    bool fMainScaler = false;
};

class Tvx_ScalerWork : public Tvx_Scaler {
public:
    explicit Tvx_ScalerWork(bool AMainScaler);

    bool GetScaled() override;
    void LoadFromRegistry() override;
    void SaveToRegistry() override;
    Tvx_Scaler& GetScaler() override;
    int ScaleValue(int AValue) override;
    int ScaleValuePartial(int AValue, double APartialScale) override;
    int ScaleValueNative(int AValue) override;
    int ScaleValueReverse(int AValue) override;
    bool ScaleRect(QRect& ARect) override;
    void ScaleWinControl(QWidget* AWinControl) override;
    bool ScaleFormIfNotScaled(QWidget* AForm) override;

    // Sets the own percent without the refresh of SetScalePercent; only derived
    // (control) scalers may: the plain class raises.
    virtual void StoreScalePercent(int Value);
    virtual std::string GetRegistryValueName() const { return "{17DFC259-3EAB-48FB-9556-50F656EFDD8D}"; }
    virtual int GetDefaultScalePercent() const { return 100; }

protected:
    // Control scalers call this at the end of their own constructor: a virtual call from
    // the base constructor would not reach their overrides.
    void InitControlScaler();
    // The effective percent E.
    int EffectivePercent();
    // True for the plain class (the main scaler), false for derived control scalers.
    virtual bool IsPlainWork() const { return true; }
};

// A control scaler: its own registry value and its own percent, and a refresh of the
// controls it serves when the percent changes.
class Tvx_ControlScaler : public Tvx_ScalerWork {
public:
    Tvx_ControlScaler(std::string valueName, std::function<void()> refresh);
    void SetScalePercent(int Value) override;
    std::string GetRegistryValueName() const override { return fValueName; }
    void SetRefresh(std::function<void()> refresh) { fRefresh = std::move(refresh); }

protected:
    bool IsPlainWork() const override { return false; }

private:
    std::string fValueName;
    std::function<void()> fRefresh;
};

// The Windows MulDiv: a·b/c rounded half away from zero; -1 for c = 0 or overflow.
int MulDiv(int a, int b, int c);

// The main scaler, made on first use from the primary screen's pixels per inch (or the
// injected source).
Tvx_ScalerWork& MainScaler();
// Where the main scaler takes its pixels per inch from; tests set 96, 120, ... The next
// MainScaler() call makes a new main scaler.
void SetMainScalerDpiSource(std::function<int()> source);
// Drops the main scaler (module end, tests).
void ResetMainScaler();

// The control scalers by the kind of control they serve; ScaleValue sets every
// registered scaler's own percent at once. It does not own the scalers.
class TScaleClasses {
public:
    // Raises EListError "Duplicates not allowed" for a kind registered twice.
    void Add(const std::string& controlClass, Tvx_Scaler* scaler);
    void Remove(const std::string& controlClass);
    Tvx_Scaler* Find(const std::string& controlClass) const;
    int ScaleValue() const { return fScaleValue; }
    void SetScaleValue(int Value);

private:
    std::map<std::string, Tvx_Scaler*> fItems;
    int fScaleValue = 100;
};
TScaleClasses& ScaleClasses();

// The per-user key of the library's window state.
inline constexpr const char* kVexaUserKey = "Software\\VEXA Software\\";
inline constexpr const char* kScalingSection = "Scaling";
// Stored percents beyond these bounds are clamped when used.
inline constexpr int kMinStoredPercent = 2;
inline constexpr int kMaxStoredPercent = 1000;

}  // namespace vexa::ui
