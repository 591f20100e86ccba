#pragma once
// The upload engine's whole working state, owned by one thread for its whole life (the
// worker of the tray application, or the main thread in the command-line mode). No lock
// guards it: only the owner reads or writes it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/clock.h"
#include "engine/config.h"
#include "engine/queue.h"
#include "engine/save_failures.h"
#include "engine/state.h"
#include "game/discovery.h"
#include "platform/http.h"

namespace vc {

// What a reading pass remembers of one add-on file.
struct SeenAddonFile {
    // The last-write time when the file was last read; only compared for equality.
    std::optional<std::filesystem::file_time_type> modified;
    std::set<std::string> ids;  // every batch id of the file at that read
};

// What an item-cache step remembers of one item cache file.
struct SeenFile {
    bool had_metadata = false;  // size and last-write time could be read
    std::filesystem::file_time_type modified{};
    std::uint64_t size = 0;
};

struct Engine {
    State state;
    GameFiles game;                   // game_dir, flavors and account_files, as find_game set them
    std::vector<std::string> errors;  // the problem texts of the last reading pass
    Config config;
    // config.json's own settings while `config` carries settings for one run only (the
    // command-line mode's --game and --auctionator): a registration stores its token and
    // install id onto these, so the run's options never reach the file. Absent: `config`
    // is what the file keeps.
    std::optional<Config> file_config;
    // The data folder's files whose last save failed, until a save of each succeeds.
    SaveFailures save_failures;
    std::unique_ptr<HttpClient> http;
    std::map<std::filesystem::path, SeenAddonFile> seen_addon_files;
    std::map<std::filesystem::path, SeenFile> seen_caches;
    QueueMap queue;
    bool dry_run = false;  // write no file and send nothing
    // Every time the engine records or compares (batch times, pacing, waits, pruning) is read
    // from this clock; it outlives the engine.
    Clock const* clock = &system_clock();
};

// Builds the engine from the data folder's files (config.json, state.json, queue.json, each
// falling back to its default), the HTTP client and the game discovery. Writes no file and
// shows nothing. A client that cannot be built ends the process ("an HTTP client: ...").
Engine load_engine();
// The same with a client and a clock of the caller's (tests hand in a client with short time
// limits and a fake clock). The clock must outlive the engine.
Engine load_engine(std::unique_ptr<HttpClient> http, Clock const& clock = system_clock());

// The discovery's settings as the engine's config holds them.
GameSettings game_settings(Config const& config);

// Runs the game discovery again with the engine's settings.
void find_game(Engine& engine);

// Saves state.json, queue.json or config.json from the engine, noting the outcome in
// save_failures. config.json gets file_config with the token and install id of `config`
// when file_config is set, else `config` itself.
void save_engine_state(Engine& engine);
void save_engine_queue(Engine& engine);
void save_engine_config(Engine& engine);

// The flavor in use, or nullptr.
Flavor const* current_install(Engine const& engine);

}  // namespace vc
