#pragma once
#include <QString>

namespace vexa::gui {

// The Windows faces the windows ask for are not installed here; this one table maps each
// to the installed DejaVu face of the same kind (monospace stays monospace, serif stays
// serif). Faces that are not in the table map to themselves.
QString SubstituteFace(const QString& face);

// Whether the font database knows the face itself (no substitution).
bool IsFaceInstalled(const QString& face);

// The installed family that stands in for a face: the face itself when installed, else
// its substitute when that is installed, else empty. Needs a QGuiApplication.
QString ResolveInstalledFace(const QString& face);

// Registers the table with Qt's font substitution, so that a QFont naming a Windows face
// renders with its DejaVu stand-in. Idempotent; call once a QGuiApplication exists.
void InstallFaceSubstitutions();

}  // namespace vexa::gui
