#pragma once
// Test helper: runs the sample saved-variables generator and collects what it writes.

#include <cstdio>
#include <optional>
#include <string>

namespace vc::test {

struct GeneratorRun {
    int status = -1;  // as std::system and pclose give it
    std::string out;  // standard output
};

// Runs the generator with the given arguments (shell words, already quoted where needed).
inline GeneratorRun run_generator(std::string const& arguments) {
    GeneratorRun run;
    std::string const command = "'" + std::string(VC_SAVEDVARS_GENERATOR) + "' " + arguments;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
    run.status = ::pclose(pipe);
    return run;
}

// The text of a generated file of that seed and size in MB, or nullopt when the generator fails.
inline std::optional<std::string> generated(int seed, char const* megabytes) {
    GeneratorRun run =
        run_generator(std::string("--size-mb ") + megabytes + " --seed " + std::to_string(seed) + " --out -");
    if (run.status != 0) return std::nullopt;
    return std::move(run.out);
}

}  // namespace vc::test
