/*
 * Parses a unit file once into a flat, ordered list of section, key and value, which the lookups
 * then filter, and runs systemd-analyze on the unit. Value and Words both build on Values, so they
 * share its order and its exact matching of names. VerifyUnit goes through a rewritten copy in a
 * temporary folder, while SecurityExposure hands over the original path.
 */
#include "tests/support/SystemdUnit.h"

#include <unistd.h>

#include <regex>
#include <sstream>

#include "tests/support/TempDir.h"

namespace vexa::test {

SystemdUnit::SystemdUnit(const std::filesystem::path& file) : file_(file), text_(readFile(file)) {
    std::istringstream in(text_);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        // Splits at the first '=', so "Environment=A=b" gives the key "Environment" and the value
        // "A=b".
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        // "ExecStart=/a", "ExecStart=" and "ExecStart=/b" in turn leave only "/b"; the same key in
        // another section keeps its entries.
        if (value.empty())
            std::erase_if(assignments_, [&](const Assignment& a) { return a.section == section && a.key == key; });
        else
            assignments_.push_back({section, key, value});
    }
}

std::vector<std::string> SystemdUnit::Values(const std::string& section, const std::string& key) const {
    std::vector<std::string> values;
    for (const auto& a : assignments_)
        if (a.section == section && a.key == key) values.push_back(a.value);
    return values;
}

std::string SystemdUnit::Value(const std::string& section, const std::string& key) const {
    const auto values = Values(section, key);
    return values.empty() ? std::string() : values.back();
}

std::vector<std::string> SystemdUnit::Words(const std::string& section, const std::string& key) const {
    std::vector<std::string> words;
    for (const auto& value : Values(section, key)) {
        std::istringstream in(value);
        for (std::string word; in >> word;) words.push_back(word);
    }
    return words;
}

std::filesystem::path SystemdUnit::CopyWithProgram(const std::filesystem::path& aFolder,
                                                   const std::string& aProgram) const {
    const auto copy = aFolder / file_.filename();
    // Works on the original text, so comments and other settings survive. The '=' right after the
    // name leaves ExecStartPre lines alone.
    writeFile(copy, std::regex_replace(text_, std::regex("\nExecStart=[^\n]*"), "\nExecStart=" + aProgram));
    return copy;
}

std::string SystemdAnalyze() {
    for (const char* path : {"/usr/bin/systemd-analyze", "/bin/systemd-analyze"})
        if (::access(path, X_OK) == 0) return path;
    return {};
}

CommandResult VerifyUnit(const SystemdUnit& aUnit, const std::string& aProgram) {
    // The folder must outlive the run: it is removed on return, after runCommand has delivered its
    // result.
    TempDir dir("vexa-unit");
    return runCommand({SystemdAnalyze(), "verify", aUnit.CopyWithProgram(dir.path(), aProgram).string()});
}

std::optional<double> SecurityExposure(const SystemdUnit& aUnit) {
    // Colors are off so that no escape codes break up the text the pattern looks for; "Overall
    // exposure level for a.service: 4.2 OK" yields 4.2.
    const auto result =
        runCommand({"/usr/bin/env", "SYSTEMD_COLORS=0", SystemdAnalyze(), "security", "--offline=yes",
                    aUnit.File().string()});
    std::smatch m;
    if (!std::regex_search(result.output, m, std::regex(R"(Overall exposure level for [^:]+: ([0-9]+\.[0-9]))")))
        return std::nullopt;
    return std::stod(m[1]);
}

}  // namespace vexa::test
