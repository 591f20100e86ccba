#pragma once
// The command-line mode (`--once`): one forced reading pass on the main thread and a report
// of it on standard output, one write per line.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config.h"
#include "engine/engine.h"

namespace vc {

// What the run keeps from its start to its end. config.json as read at the start is the
// engine's file_config, which the options never reach.
struct OnceRun {
    Engine engine;
    bool send = false;
    bool print = false;
    bool hotfix = false;
};

// Runs the mode over the arguments after the program's path (`--once` among them) and gives
// the exit code: 0 on success and for every dry run; 1 when no game folder is found, or with
// `--send` when the upload must be retried, the item cache failed or a file of the data folder
// could not be saved; 2 when the first `--game` has no folder after it.
int run_once(std::vector<std::string> const& args);

// The first half of the run: options, engine, banner, game and flavor lines, the reading pass
// and the waiting batches. Gives the exit code when the run ends there, else nothing.
std::optional<int> reading_report(OnceRun& run, std::vector<std::string> const& args);

// `line` (which ends in a line feed) in one write to standard output, unbuffered, so that
// the order against standard error holds. A failed write is dropped.
void print_line(std::string_view line);

// "  NAME[ (Velmora/beta)][ [main]]: addon STATE[, data VERSION]\n"
std::string flavor_line(Flavor const& flavor, bool in_use);

// "kind count" per kind in byte order of the kinds, joined by ", "; "empty" for none.
std::string counts_text(std::map<std::string, std::uint64_t> const& counts);

}  // namespace vc
