#pragma once
#include <string>

#include "framework/core/Guid.h"

namespace vexa {

// The process-wide temporary folders of the process procedures:
// - the origin folder: where the process's first ancestor put temporary files
//   (ORIGIN_TEMP when the parent passed it on, else the environment's temp folder);
// - the chosen folder: set by SetTempFolder;
// - the private folder: made by the start-parameter list for this run.
// The chosen and the private folder end with "/".
//
// ProcessProcsInitialization is the module initialisation: it makes a new run GUID,
// settles the origin folder (setting TEMP and TMP to ORIGIN_TEMP when that is set,
// else setting ORIGIN_TEMP), and sets DOCUMENTS, DOWNLOADS, MUSIC, PICTURES, CAMERA
// and MOVIES to the user's folders where those exist and the variables are unset.
// It writes the environment, so a program calls it at start-up before any thread
// runs. When a program has not called it, the first use of a procedure here settles
// the state (run GUID, origin folder) without writing the environment. A second call
// starts afresh (chosen and private folder cleared).
void ProcessProcsInitialization();

// The GUID of this run (names the private folder and its probe file).
TGUID RunGuid();

// The origin folder, or TempFolder when that is empty.
std::string TempFolderOrigin();
// The chosen folder, or the environment's temp folder when none was chosen.
std::string TempFolder();
// Chooses the folder (environment references expanded, "/" appended) and sets TEMP
// and TMP to it (to the origin folder instead while a debugger is attached). A folder
// that does not exist raises vexa::Exception "Verzeichnis <folder> ist nicht vorhanden".
void SetTempFolder(const std::string& Value);
// The private folder of this run; empty until SetupTempFolder made one.
std::string PrivateTempFolder();
// Whether SetupTempFolder ran.
bool TempParamHandled();

// Makes the private temporary folder from a TEMP parameter text (blank: the origin
// folder, else the environment's temp folder); programs whose name starts with "QX_"
// get a subfolder named by the run GUID. Probes the folder with a file, then points
// TEMP and TMP at it (at the origin folder while a debugger is attached) and makes it
// the private folder. Returns the folder, or an empty text when it cannot be created
// (the caller may retry with a blank text); a failing probe raises.
std::string SetupTempFolder(const std::string& Text);

// Whether a debugger (tracer) is attached to the process.
bool DebuggerAttached();

}  // namespace vexa
