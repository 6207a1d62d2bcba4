// The small ready-made dialogs: a one-line text input, a folder picker that remembers
// the last folder per purpose, and the question before a file is overwritten.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <filesystem>

#include "framework/core/Format.h"
#include "framework/gui/FormFontGuideline.h"
#include "framework/gui/FormOnScreen.h"
#include "ui/core/WorkArea.h"
#include "ui/scaling/Scaler.h"
#include "ui/dialogs/BoundedText.h"
#include "ui/dialogs/DialogState.h"
#include "ui/dialogs/Dialogs.h"

namespace vexa::ui {

namespace {

// Longest text the input takes, in characters. QLineEdit also cuts a preset text to this length,
// so a 300-character Value shows its first 255 and comes back that short on OK.
constexpr int kInputMaxLength = 255;

int mulDiv(int number, int numerator, int denominator) { return MulDiv(number, numerator, denominator); }

// Each choice that finds no window falls through to the primary screen: no visible main window, no
// active window, or dmDesktop. The result can still be null when the platform reports no screen,
// so callers test it.
QScreen* monitorFor(TDefaultMonitor monitor) {
    switch (monitor) {
        case dmPrimary: return QGuiApplication::primaryScreen();
        case dmMainForm:
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->inherits("QMainWindow") && top->isVisible()) return top->screen();
            }
            break;
        case dmActiveForm:
            if (QWidget* active = QApplication::activeWindow()) return active->screen();
            break;
        case dmDesktop: break;
    }
    return QGuiApplication::primaryScreen();
}

// The error_code overload turns a failed lookup, such as an unreachable drive, into false instead
// of an exception.
bool folderExists(const QString& folder) {
    std::error_code ec;
    return !folder.isEmpty() && std::filesystem::is_directory(folder.toStdString(), ec);
}

}  // namespace

// Lays the form out by hand in dialog units, each control placed from the one above it, and runs
// it modally. Value is read as the preset text and written only after OK; Cancel, Esc or a missing
// GUI return false and leave it untouched.
bool Tvx_Dialogs::InputQuery(const QString& ACaption, const QString& APrompt, QString& Value,
                             TDefaultMonitor ADefaultMonitor) {
    // Widgets need a QApplication; the cast gives null both without an application object and with
    // a console-only QCoreApplication.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    QDialog form(detail::dialogParent());
    form.setObjectName(QStringLiteral("vx_InputQuery"));

    // Dialog units from the form's font as made, before the font rules apply; the
    // controls then take the font the rules give the form.
    const QFontMetrics metrics(form.font());
    gui::ApplyFormFontGuideline(&form, QString(), -1, 0);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Average letter width over the 52 letters, rounded down: a run 364 pixels wide gives 7.
    const int unitX = metrics.horizontalAdvance(letters) / 52;
    const int unitY = metrics.height();

    form.setWindowTitle(ACaption);
    form.setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    form.setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
    // A horizontal unit is a quarter of the average letter width, a vertical one an eighth of the
    // font height. With unitX 6 the client width is 180 * 6 / 4 = 270 pixels.
    const int clientWidth = mulDiv(180, unitX, 4);

    auto* prompt = new QLabel(BoundedShownText(APrompt), &form);  // Qt parents own the widgets
    prompt->setObjectName(QStringLiteral("vx_Prompt"));
    prompt->setWordWrap(true);
    prompt->move(mulDiv(8, unitX, 4), mulDiv(8, unitY, 8));
    const int promptWidth = mulDiv(164, unitX, 4);
    // A wrapped label's height depends on its width, so it is asked for at the final width.
    // Everything below is placed from this height, which lets a long prompt push the edit and the
    // buttons down.
    prompt->resize(promptWidth, std::max(prompt->heightForWidth(promptWidth), prompt->sizeHint().height()));

    auto* edit = new QLineEdit(&form);
    edit->setObjectName(QStringLiteral("vx_Edit"));
    edit->setMaxLength(kInputMaxLength);
    edit->setText(Value);
    // With the preset selected, the first key typed replaces it.
    edit->selectAll();
    edit->move(prompt->x(), prompt->y() + prompt->height() + 5);
    edit->resize(mulDiv(164, unitX, 4), edit->sizeHint().height());

    const int buttonTop = edit->y() + edit->height() + 15;
    const QSize buttonSize(mulDiv(50, unitX, 4), mulDiv(14, unitY, 8));
    auto* ok = new QPushButton(QStringLiteral("OK"), &form);
    ok->setObjectName(QStringLiteral("vx_OK"));
    ok->setDefault(true);
    // The buttons sit symmetrically in the 180 units: OK spans 38 to 88, Cancel 92 to 142, which
    // leaves 38 on the right as on the left. Changing one offset or width means changing the
    // others.
    ok->setGeometry(QRect(QPoint(mulDiv(38, unitX, 4), buttonTop), buttonSize));
    QObject::connect(ok, &QPushButton::clicked, &form, &QDialog::accept);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &form);
    cancel->setObjectName(QStringLiteral("vx_Cancel"));
    cancel->setGeometry(QRect(QPoint(mulDiv(92, unitX, 4), buttonTop), buttonSize));
    QObject::connect(cancel, &QPushButton::clicked, &form, &QDialog::reject);

    form.resize(clientWidth, cancel->y() + cancel->height() + 13);

    // Scaled by the main scaler, then centred on the chosen monitor as it stands scaled
    // (the native window is made first, so that its frame counts where the platform knows
    // it before the window is shown) and kept inside the work area.
    MainScaler().ScaleWinControl(&form);
    // The size is frozen only now, after scaling; fixed earlier, it would hold the unscaled size.
    form.setFixedSize(form.size());
    if (QScreen* screen = monitorFor(ADefaultMonitor)) {
        form.winId();
        CentreFrameOver(form, screen->availableGeometry());
    }
    gui::EnsureFormOnScreen(&form, false);
    edit->setFocus();
    if (form.exec() != QDialog::Accepted) return false;
    Value = edit->text();
    return true;
}

// A folder passed in wins; the remembered one is looked up only when ADirectory is empty.
// ADirectory changes only when the user accepts a folder.
bool Tvx_Dialogs::SelectDirectory(QString& ADirectory, const QString& AGuid, const QString& ATitle) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    QString start = ADirectory;
    const TAutoAnswersRegistryCreate creator = detail::autoAnswersCreator();
    if (start.isEmpty() && creator && !AGuid.isEmpty()) {
        // The key object lives only inside this block, so none is held while the picker is open;
        // saving the choice creates a new one.
        std::unique_ptr<platform::Registry> key = creator();
        if (key && key->ValueExists(AGuid.toStdString())) {
            start = QString::fromStdString(key->ReadString(AGuid.toStdString()));
            // ADirectory is empty here, so the picker then opens at its own default location.
            if (!folderExists(start)) start = ADirectory;  // gone: ignored silently
        }
    }

    QFileDialog picker(detail::dialogParent(), ATitle);
    picker.setObjectName(QStringLiteral("vx_SelectDirectory"));
    picker.setFileMode(QFileDialog::Directory);
    picker.setOption(QFileDialog::ShowDirsOnly, true);
    picker.setOption(QFileDialog::DontUseNativeDialog, true);
    picker.setAcceptMode(QFileDialog::AcceptOpen);
    picker.setLabelText(QFileDialog::Accept, QStringLiteral("Auswählen"));
    // Opens in the start folder itself (selecting it would open its parent).
    if (!start.isEmpty()) picker.setDirectory(start);
    if (picker.exec() != QDialog::Accepted || picker.selectedFiles().isEmpty()) return false;

    // cleanPath drops a trailing slash, except for a root, so the slash is added only where it is
    // missing: "/tmp/x/" becomes "/tmp/x" and then "/tmp/x/", while "/" stays "/".
    QString chosen = QDir::cleanPath(picker.selectedFiles().first());
    if (!chosen.endsWith(QChar(u'/'))) chosen += QChar(u'/');
    ADirectory = chosen;
    // Remembered under the same value name that the lookup above reads, and only while the folder
    // really exists.
    if (creator && !AGuid.isEmpty() && folderExists(chosen)) {
        std::unique_ptr<platform::Registry> key = creator();
        if (key) key->WriteString(AGuid.toStdString(), chosen.toStdString());
    }
    return true;
}

// True means the caller may write: either nothing stands at that path or the user agreed to
// replace it.
bool Tvx_Dialogs::FileOverWriteQuestionWhenExists(const QString& AFilename) {
    std::error_code ec;
    // A symbolic link counts as the file itself.
    if (!std::filesystem::exists(std::filesystem::symlink_status(AFilename.toStdString(), ec))) return true;
    const QString name = QFileInfo(AFilename).fileName();
    const QString content = QString::fromStdString(
        Format("Die Datei \"%s\" ist bereits vorhanden.\rSoll die Datei überschrieben werden?", {name.toStdString()}));
    // Only an explicit Yes allows the overwrite. Closing the box (2) or having no GUI to show it
    // (0) counts as a refusal. Yes is the default button, so Enter overwrites.
    return MessageDlg(QStringLiteral("Überschreiben?"), content, mtConfirmation, {mbYes, mbNo}, 0, mbYes) == mrYes;
}

}  // namespace vexa::ui
