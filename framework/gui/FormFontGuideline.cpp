/*
 * Chooses one installed face from the arguments, the start parameters and a list of fallbacks,
 * then applies it to the application's default font and to a form's widget tree.
 * ApplyFormFontGuideline settles face, quality, character set and force state first and packs them
 * into FaceRules, which ApplyFace carries down the tree. With the force state set, FitControls
 * follows and adjusts control heights to the enlarged text. The force state is shared by all calls
 * in the process.
 */
#include "framework/gui/FormFontGuideline.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QVariant>
#include <QWidget>
#include <cstdlib>
#include <optional>

#include "framework/core/Exception.h"
#include "framework/gui/FaceSubstitution.h"
#include "framework/gui/SystemFont.h"
#include "framework/process/ApplicationParamList.h"

namespace vexa::gui {
namespace {

constexpr int kMaxFaceLength = 124;
constexpr int kCharsetDefault = 1;
constexpr int kQualityClearType = 5;

// Decided once per process by the first guideline call.
std::optional<bool>& ForceState() {
    // Empty means not decided yet, which is different from a decided false.
    static std::optional<bool> state;
    return state;
}

QString ParamText(const char* name) {
    try {
        return QString::fromStdString(ApplicationParamList().GetParamValue(name)).trimmed();
    } catch (const std::exception&) {
        // A parameter that cannot be read counts as empty, so the search for a face moves on to
        // the next source.
        return {};
    }
}

int ParamInt(const char* name) {
    try {
        return ApplicationParamList().GetParamValueInt(name);
    } catch (const std::exception&) {
        // The caller turns -1 into the default for both of its uses: character set 1 and quality
        // 5.
        return -1;  // not an integer
    }
}

QFont::StyleStrategy StrategyForQuality(int quality) {
    switch (quality) {
        case 3:  // non-antialiased
            return QFont::NoAntialias;
        case 0:  // default
        case 1:  // draft
        case 2:  // proof
            return QFont::PreferDefault;
        default:  // antialiased, ClearType and its natural form
            return QFont::PreferAntialias;
    }
}

// The values settled once per call; ApplyFace passes them unchanged to each level of the tree.
struct FaceRules {
    QString face;
    int quality;
    int charset;
    int height;
    bool enlarge;
};

// Matches any part of the name, so "Courier New" is covered too. Another face would turn Wingdings
// symbols into letters and break text aligned in fixed-width columns.
bool ExcludedFace(const QString& family) {
    const QString upper = family.toUpper();
    return upper.contains(QLatin1String("COURIER")) || upper.contains(QLatin1String("WINGDINGS"));
}

void ApplyFace(QWidget* control, const FaceRules& rules, bool isForm) {
    const int tag = control->property("tag").isValid() ? control->property("tag").toInt() : 0;
    // Qt sets WA_SetFont on a widget that was given a font of its own. The others take theirs from
    // the parent, and setting it here would cut that link.
    const bool ownFont = isForm || control->testAttribute(Qt::WA_SetFont);
    // With tag -1, a control 20 pixels high is skipped and one 14 pixels high is changed. Skipping
    // affects this control alone; its children are still visited below.
    if ((tag >= 0 || control->height() <= 14) && ownFont) {
        try {
            QFont font = control->font();
            if (!ExcludedFace(font.family())) font.setFamily(rules.face);
            font.setStyleStrategy(StrategyForQuality(rules.quality));
            control->setProperty("fontCharset", rules.charset);
            // The sign is dropped, and a height of 3 or less counts as none given. A height of -13
            // raises an 11 pixel font to 13 but leaves a 16 pixel font as it is.
            const int wanted = std::abs(rules.height);
            if (wanted > 3) {
                if (FontPixelHeight(font) < wanted) font.setPixelSize(wanted);
            } else if (rules.enlarge && FontPointSize(font) == 8) {
                // An 11 pixel font reads as size 8 (11 * 72 / 96 = 8.25, rounded), and 12 pixels
                // reads as 9, the size FitControls looks for.
                font.setPixelSize(12);  // size 9 at 96 pixels per inch
            }
            control->setFont(font);
        } catch (const std::exception&) {
            // a control whose font cannot be changed keeps it
        }
    }
    for (QObject* child : control->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child); widget && !widget->isWindow()) {
            ApplyFace(widget, rules, false);
        }
    }
}

// Works on sizes already changed by ApplyFace. Labels and edits are resized but not searched for
// children; other widgets are only descended into.
void FitControls(QWidget* control) {
    for (QObject* child : control->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget || widget->isWindow()) continue;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (FontPointSize(label->font()) == 9 && (label->alignment() & Qt::AlignTop)) {
                // Labels only grow: a taller one keeps its height, for it may hold several lines.
                label->resize(label->width(), std::max(label->height(), TextHeight(label->font())));
            }
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            if (FontPointSize(edit->font()) == 9) {
                // Unlike a label, an edit takes exactly the height its style suggests, so it can
                // also shrink.
                edit->resize(edit->width(), edit->sizeHint().height());
            }
        } else if (!widget->children().isEmpty()) {
            FitControls(widget);
        }
    }
}

}  // namespace

void ResetFontGuidelineForceState() { ForceState().reset(); }

int FontCharsetOf(const QWidget* widget) {
    const QVariant value = widget->property("fontCharset");
    return value.isValid() ? value.toInt() : kCharsetDefault;
}

void ApplyFormFontGuideline(QWidget* Form, const QString& FontName, int Quality, int Height) {
    if (!Form || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    InstallFaceSubstitutions();

    QString wanted = FontName.trimmed();
    if (wanted.isEmpty()) wanted = ParamText("FONT");
    if (wanted.isEmpty()) wanted = ParamText("$FONT");

    int charset = ParamInt("$FONTCHARSET");
    if (Quality < 0) Quality = ParamInt("$FONTQUALITY");
    if (Quality <= 0) Quality = kQualityClearType;

    QString chosen;
    const QString candidates[] = {wanted, GetSystemFontName(), QStringLiteral("Segoe UI"),
                                  QStringLiteral("Tahoma"), QStringLiteral("MS Sans Serif"),
                                  QStringLiteral("Arial")};
    for (const QString& candidate : candidates) {
        if (candidate.isEmpty()) continue;
        chosen = ResolveInstalledFace(candidate);
        if (!chosen.isEmpty()) break;
    }
    // Leaves before the default font, the form or the force state has been touched.
    if (chosen.isEmpty()) return;
    chosen = chosen.left(kMaxFaceLength);

    // A character set beyond a byte is no character set: ignore it rather than fail
    // half-way through the change.
    if (charset > 255 || charset < 0) charset = kCharsetDefault;

    // A flag that cannot be read counts as not set, and that answer is kept for later calls as
    // well.
    if (!ForceState().has_value()) {
        bool force = false;
        try {
            force = ApplicationParamList().GetCheckParam("FORCE_FONT_GUIDELINE");
        } catch (const std::exception&) {
        }
        ForceState() = force;
    }
    const bool forced = *ForceState();

    QFont defaultFont = QApplication::font();
    defaultFont.setFamily(chosen);
    defaultFont.setStyleStrategy(StrategyForQuality(Quality));
    // At 96 pixels per inch these are sizes 9 and 8.
    defaultFont.setPixelSize(forced ? 12 : 11);
    QApplication::setFont(defaultFont);

    const FaceRules rules{chosen, Quality, charset, Height, forced};
    ApplyFace(Form, rules, true);
    // Must come after ApplyFace, because the controls to fit are recognised by their new size of
    // 9.
    if (forced) FitControls(Form);
}

}  // namespace vexa::gui
