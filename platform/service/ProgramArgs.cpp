#include "platform/service/ProgramArgs.h"

#include <filesystem>
#include <mutex>

namespace vexa::platform {

namespace {

struct ArgsHolder {
    std::mutex mutex;
    std::vector<std::string> params;
};

ArgsHolder& holder() {
    static ArgsHolder h;
    return h;
}

}  // namespace

void ProgramArgs::Set(int argc, const char* const* argv) {
    std::vector<std::string> params;
    for (int i = 1; i < argc; ++i) params.emplace_back(argv[i] ? argv[i] : "");
    Set(params);
}

void ProgramArgs::Set(const std::vector<std::string>& params) {
    std::lock_guard lock(holder().mutex);
    holder().params = params;
}

int ProgramArgs::ParamCount() {
    std::lock_guard lock(holder().mutex);
    return static_cast<int>(holder().params.size());
}

std::string ProgramArgs::ParamStr(int index) {
    if (index == 0) return ProgramPath();
    std::lock_guard lock(holder().mutex);
    if (index < 0 || index > static_cast<int>(holder().params.size())) return {};
    return holder().params[static_cast<std::size_t>(index - 1)];
}

std::vector<std::string> ProgramArgs::Params() {
    std::lock_guard lock(holder().mutex);
    return holder().params;
}

std::string ProgramArgs::ProgramPath() {
    // The link is fixed for the life of the process; read it once.
    static const std::string path = [] {
        std::error_code ec;
        auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::string() : p.string();
    }();
    return path;
}

}  // namespace vexa::platform
