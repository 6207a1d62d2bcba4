/*
 * Looks up font faces by name in one constant table and checks the result against Qt's font
 * database. SubstituteFace only consults the table and IsFaceInstalled only the database;
 * ResolveInstalledFace combines them, so its caller gets a family that exists or an empty string.
 * InstallFaceSubstitutions hands the same table to QFont, which keeps Qt's own matching in line
 * with the direct lookups.
 */
#include "framework/gui/FaceSubstitution.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <array>
#include <utility>

namespace vexa::gui {
namespace {

constexpr const char* kSans = "DejaVu Sans";
constexpr const char* kMono = "DejaVu Sans Mono";
constexpr const char* kSerif = "DejaVu Serif";

struct Substitution {
    const char* windowsFace;
    const char* installedFace;
};

constexpr std::array<Substitution, 24> kTable{{
    {"Segoe UI", kSans},
    {"Tahoma", kSans},
    {"MS Sans Serif", kSans},
    {"Microsoft Sans Serif", kSans},
    {"MS Shell Dlg", kSans},
    {"MS Shell Dlg 2", kSans},
    {"Arial", kSans},
    {"Verdana", kSans},
    {"Calibri", kSans},
    {"Trebuchet MS", kSans},
    {"Lucida Sans Unicode", kSans},
    {"Segoe UI Semibold", kSans},
    {"System", kSans},
    {"Courier New", kMono},
    {"Courier", kMono},
    {"Consolas", kMono},
    {"Lucida Console", kMono},
    {"Fixedsys", kMono},
    {"Terminal", kMono},
    {"Times New Roman", kSerif},
    {"Times", kSerif},
    {"Georgia", kSerif},
    {"Cambria", kSerif},
    {"MS Serif", kSerif},
}};

}  // namespace

QString SubstituteFace(const QString& face) {
    const QString trimmed = face.trimmed();
    // Whole names are compared, so " tahoma " finds DejaVu Sans while "Arial Black" finds no entry
    // and comes back trimmed.
    for (const auto& entry : kTable) {
        if (trimmed.compare(QLatin1String(entry.windowsFace), Qt::CaseInsensitive) == 0) {
            return QString::fromLatin1(entry.installedFace);
        }
    }
    return trimmed;
}

bool IsFaceInstalled(const QString& face) {
    // Without an application object every face counts as not installed, and the font database is
    // not touched.
    if (face.trimmed().isEmpty() || !QGuiApplication::instance()) return false;
    const QStringList families = QFontDatabase::families();
    for (const QString& family : families) {
        if (family.compare(face.trimmed(), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

QString ResolveInstalledFace(const QString& face) {
    const QString trimmed = face.trimmed();
    if (trimmed.isEmpty()) return {};
    if (IsFaceInstalled(trimmed)) return trimmed;
    const QString substitute = SubstituteFace(trimmed);
    // An unchanged name was already found missing just above, so only a real substitute is worth a
    // second search.
    if (substitute != trimmed && IsFaceInstalled(substitute)) return substitute;
    return {};
}

void InstallFaceSubstitutions() {
    for (const auto& entry : kTable) {
        QFont::insertSubstitution(QString::fromLatin1(entry.windowsFace),
                                  QString::fromLatin1(entry.installedFace));
    }
}

}  // namespace vexa::gui
