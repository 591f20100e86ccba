// The command-line mode's reading report.

#include "app/cli/run_once.h"
#include "app/cli/upload_report.h"

#include <algorithm>

#include "build_info.h"
#include "engine/batch_counts.h"
#include "engine/intake.h"
#include "platform/console.h"
#include "platform/files.h"

namespace vc {
namespace {

// The option must equal a whole argument and may stand anywhere in the list, so "--send=1" does
// not count as --send.
bool has_option(std::vector<std::string> const& args, std::string_view option) {
    return std::find(args.begin(), args.end(), option) != args.end();
}

// The batch's categories are counted from its text on each call, giving for example "  ID (addon
// NAME): kind 3, other 1" with a line feed.
std::string batch_line(std::string const& id, Queued const& queued) {
    std::string line = "  ";
    line += id;
    line += " (addon ";
    line += queued.addon;
    line += "): ";
    line += counts_text(count_categories_in_text(queued.batch));
    line += '\n';
    return line;
}

}  // namespace

void print_line(std::string_view line) {
    write_stdout(line);
}

// The caller decides `in_use` by comparing names. An installed addon without a known version shows
// as "installed ?".
std::string flavor_line(Flavor const& flavor, bool in_use) {
    std::string line = "  " + flavor.name;
    if (flavor.preferred) line += " (Velmora/beta)";
    if (in_use) line += " [main]";
    line += ": addon ";
    line += flavor.addon_installed ? "installed " + flavor.addon_version.value_or("?") : "not installed";
    if (flavor.pack_version) line += ", data " + *flavor.pack_version;
    line += '\n';
    return line;
}

// The std::map iterates its keys in byte order, so {"b": 2, "a": 1} gives "a 1, b 2".
std::string counts_text(std::map<std::string, std::uint64_t> const& counts) {
    if (counts.empty()) return "empty";
    std::string text;
    for (auto const& [kind, count] : counts) {
        if (!text.empty()) text += ", ";
        text += kind + " " + std::to_string(count);
    }
    return text;
}

// The options are all read first because the dry-run flag and the clean-up depend on --send.
// --auctionator changes only engine.config, after file_config has been loaded, so the saved file
// never takes it.
std::optional<int> reading_report(OnceRun& run, std::vector<std::string> const& args) {
    run.send = has_option(args, "--send");
    run.print = has_option(args, "--print");
    run.hotfix = has_option(args, "--hotfix");
    run.engine = load_engine();
    Engine& engine = run.engine;
    engine.dry_run = !run.send;
    // A sending run clears away what runs killed while writing left; a dry run touches nothing.
    if (run.send) (void)remove_dead_temp_files(data_dir());
    engine.file_config = load_config();
    if (has_option(args, "--auctionator")) engine.config.auctionator = true;

    // std::find stops at the first --game. When it is the last argument, the run ends with 2
    // before the banner is printed. Without --game, engine.game stays as load_engine left it.
    if (auto game = std::find(args.begin(), args.end(), "--game"); game != args.end()) {
        if (std::next(game) == args.end()) {
            write_stderr("--game needs a folder\n");
            return 2;
        }
        engine.config.game_dir = std::filesystem::path(*std::next(game));
        find_game(engine);
    }

    print_line(std::string("Velmora Companion ") + kVersion + " (site " + site_base(engine.config) + ")\n");
    // Ends with 1 after the banner when neither --game nor load_engine gave a game folder.
    if (!engine.game.game_dir) {
        print_line("No World of Warcraft folder found. Pass --game <folder>.\n");
        return 1;
    }
    print_line("Game folder: " + engine.game.game_dir->string() + "\n");
    if (engine.game.flavors.empty()) {
        print_line("  no flavor folder (_classic_beta_, ...) with Interface/AddOns or WTF in it\n");
    }
    Flavor const* in_use = current_install(engine);
    for (Flavor const& flavor : engine.game.flavors) {
        print_line(flavor_line(flavor, in_use != nullptr && in_use->name == flavor.name));
    }
    if (engine.game.account_files.empty()) {
        print_line(
            "No Velmora.lua in any WTF/Account/*/SavedVariables yet: play with the addon, then /reload or log out.\n");
    }
    for (AccountFiles const& files : engine.game.account_files) {
        print_line("Reading " + display_path(files.addon_file) + "\n");
    }

    // `taken` counts only batches new from the files. The queue size printed next also includes
    // batches that were already waiting.
    std::uint64_t taken = read_addon_db(engine, true);
    for (std::string const& error : engine.errors) print_line("  error: " + error + "\n");
    print_line(std::to_string(engine.queue.size()) + " batch(es) waiting (" + std::to_string(taken) +
               " new from the files), " + std::to_string(engine.state.uploaded.size()) + " sent before, " +
               std::to_string(engine.state.bad.size()) + " refused before\n");
    for (auto const& [id, queued] : engine.queue) print_line(batch_line(id, queued));
    // Nothing returned means the caller continues with upload_report on the same run.
    return std::nullopt;
}

// An exit code from the reading half ends the run there; otherwise the upload half gives the code.
int run_once(std::vector<std::string> const& args) {
    OnceRun run;
    if (auto code = reading_report(run, args)) return *code;
    return upload_report(run);
}

}  // namespace vc
