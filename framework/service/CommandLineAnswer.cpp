#include "framework/service/CommandLineAnswer.h"

#include <cstdio>

#include "platform/service/ProgramArgs.h"
#include "platform/text/UpperCase.h"

namespace vexa {

namespace {

void print(std::FILE* aStream, const std::string& aText) {
    std::fputs(aText.c_str(), aStream);
    if (aText.empty() || aText.back() != '\n') std::fputc('\n', aStream);
    std::fflush(aStream);
}

}  // namespace

std::optional<int> AnswerHelpOrUnknownSwitch(std::string_view aProgram, const std::string& aSwitchList,
                                             bool aOwnSwitchGiven) {
    const auto params = platform::ProgramArgs::Params();
    for (const auto& p : params)
        if (platform::SameText(p, "--help") || platform::SameText(p, "-h")) {
            print(stdout, aSwitchList);
            return 0;
        }
    if (params.empty() || aOwnSwitchGiven) return std::nullopt;
    std::string given;
    for (const auto& p : params) given += (given.empty() ? "" : " ") + p;
    print(stderr, std::string(aProgram) + ": unknown switch: " + given + "\n\n" + aSwitchList);
    return 2;
}

}  // namespace vexa
