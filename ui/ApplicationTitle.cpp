/*
 * Cuts the directory and the last extension off the name: "a.b.exe" gives "a.b".
 */
#include "ui/ApplicationTitle.h"

#include <filesystem>

#include "framework/version/VersionInfo.h"

namespace vexa::ui {

QString ApplicationTitle() {
    return QString::fromStdString(std::filesystem::path(version::ProgramFileName()).stem().string());
}

}  // namespace vexa::ui
