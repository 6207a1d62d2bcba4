#pragma once
#include <string>
#include <vector>

namespace vexa::platform {

// The program's parameters, stored once at start-up by main (tests set them too), so
// no code re-reads the command line of the running process. ParamStr(0) is the
// program path (/proc/self/exe, never argv[0]); ParamStr(1..ParamCount()) are the
// parameters as given.
class ProgramArgs {
public:
    // argv[0] is ignored: the program path always comes from /proc/self/exe.
    static void Set(int argc, const char* const* argv);
    // The parameters without the program path.
    static void Set(const std::vector<std::string>& params);
    static int ParamCount();
    // Empty for an index out of range.
    static std::string ParamStr(int index);
    static std::vector<std::string> Params();
    // The program's own path.
    static std::string ProgramPath();
};

inline int ParamCount() { return ProgramArgs::ParamCount(); }
inline std::string ParamStr(int index) { return ProgramArgs::ParamStr(index); }

}  // namespace vexa::platform
