/*
 * Builds the Engine from config.json, state.json and queue.json, an HTTP client and the game
 * discovery, and routes every save of those files through save_failures, so a failed write stays
 * reported until a later save of the same file succeeds. game_settings is the one bridge from the
 * config to the discovery, so find_game and current_install both see the same game_dir and flavor.
 */
#include "engine/engine.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vc {

Engine load_engine() {
    auto client = make_http_client();
    if (!client) {
        // The one fault the engine cannot recover from.
        std::fprintf(stderr, "an HTTP client: %s\n", client.error().c_str());
        std::fflush(stderr);
        std::abort();
    }
    return load_engine(std::move(*client));
}

Engine load_engine(std::unique_ptr<HttpClient> http, Clock const& clock) {
    Engine engine;
    engine.clock = &clock;
    engine.config = load_config();
    engine.state = load_state();
    engine.queue = load_queue();
    engine.http = std::move(http);
    // Discovery runs last because it reads game_dir and flavor from engine.config, which must
    // already be loaded.
    find_game(engine);
    return engine;
}

GameSettings game_settings(Config const& config) {
    return GameSettings{config.game_dir, config.flavor};
}

void find_game(Engine& engine) {
    find_game(engine.game, game_settings(engine.config));
}

void save_engine_state(Engine& engine) {
    engine.save_failures.note("state.json", save_state(engine.state));
}

void save_engine_queue(Engine& engine) {
    engine.save_failures.note("queue.json", save_queue(engine.queue));
}

void save_engine_config(Engine& engine) {
    if (!engine.file_config) {
        engine.save_failures.note("config.json", save_config(engine.config));
        return;
    }
    // Only the token and install id cross over, so a registration made during a run is kept while
    // that run's own options never reach the file.
    engine.file_config->token = engine.config.token;
    engine.file_config->install = engine.config.install;
    engine.save_failures.note("config.json", save_config(*engine.file_config));
}

Flavor const* current_install(Engine const& engine) {
    return current_install(engine.game, game_settings(engine.config));
}

}  // namespace vc
