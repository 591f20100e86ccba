// The reading pass over every account's Velmora.lua.

#include "engine/intake.h"

#include <exception>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "common/utf8.h"
#include "engine/engine.h"
#include "engine/queue_cap.h"
#include "engine/uploaded_lua.h"
#include "lua/reader.h"
#include "platform/files.h"

namespace vc {
namespace {

constexpr std::string_view kGlobal = "VelmoraDB";

std::string problem(std::filesystem::path const& path, std::string_view text) {
    std::string out = display_path(path);
    out += ": ";
    out += text;
    return out;
}

std::string io_text(Failure const& failed) {
    if (failed.os_error == 0) return failed.message;
    return failed.message + " (os error " + std::to_string(failed.os_error) + ")";
}

std::optional<std::filesystem::file_time_type> modified_time(std::filesystem::path const& path) {
    std::error_code ec;
    auto time = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return time;
}

// The compact text of a batch, its tree freed at once so that the tree of a large file and
// the texts made from it do not peak together.
std::string into_compact_text(Json& batch) {
    std::string text;
    append_compact_json(text, batch);
    batch = Json();
    // The text grew by doubling; a queue of 64 MiB should not hold twice that.
    if (text.capacity() - text.size() > text.size() / 8) text.shrink_to_fit();
    return text;
}

// Queues the batches of one parsed file and gives the ids of all its batches. The value's
// batches are consumed.
std::set<std::string> take_batches(Engine& engine, Json& db, std::uint64_t& count) {
    std::set<std::string> ids;
    if (!db.is_object()) return ids;
    std::string addon;
    if (auto found = db.find("addon"); found != db.end() && found->is_string()) addon = found->get<std::string>();
    auto batches = db.find("batches");
    if (batches == db.end() || !batches->is_object()) return ids;

    for (auto& [id, batch] : batches->get_ref<Json::object_t&>()) {
        if (!batch.is_object()) continue;
        ids.insert(ids.end(), id);
        if (is_batch_known(engine.state, id)) {
            batch = Json();
            continue;
        }
        std::string text = into_compact_text(batch);
        auto queued = engine.queue.find(id);
        if (queued != engine.queue.end() && queued->second.addon == addon && queued->second.batch == text) continue;
        Queued entry{addon, std::move(text)};
        if (queued != engine.queue.end()) {
            queued->second = std::move(entry);
        } else {
            engine.queue.emplace(id, std::move(entry));
        }
        ++count;
    }
    return ids;
}

// Reads one add-on file into the queue and replaces its note; a failure leaves the note as
// it was and gives the problem text.
std::optional<std::string> read_one(Engine& engine, std::filesystem::path const& path,
                                    std::optional<std::filesystem::file_time_type> modified, std::uint64_t& count) {
    auto bytes = read_file(path);
    if (!bytes) return problem(path, io_text(bytes.failure()));
    std::string text = std::move(*bytes);
    if (!is_valid_utf8(text)) text = utf8_lossy(text);
    auto parsed = read_lua_global(text, kGlobal);
    std::string().swap(text);
    if (!parsed) return problem(path, lua_error_display(parsed.failure()));

    std::set<std::string> ids;
    if (parsed->has_value()) ids = take_batches(engine, **parsed, count);
    engine.seen_addon_files[path] = SeenAddonFile{modified, std::move(ids)};
    return std::nullopt;
}

}  // namespace

std::uint64_t read_addon_db(Engine& engine, bool force) {
    std::uint64_t count = 0;
    try {
        engine.game.account_files = find_addon_files(engine.game.flavors);
        engine.errors.clear();

        std::set<std::filesystem::path> met;
        for (AccountFiles const& files : engine.game.account_files) {
            std::filesystem::path const& path = files.addon_file;
            met.insert(path);
            auto modified = modified_time(path);
            if (!force && modified) {
                auto seen = engine.seen_addon_files.find(path);
                if (seen != engine.seen_addon_files.end() && seen->second.modified == modified) continue;
            }
            try {
                if (auto failed = read_one(engine, path, modified, count)) engine.errors.push_back(std::move(*failed));
            } catch (std::exception const& error) {
                // Out of memory in a huge file: that file fails like a broken one.
                engine.errors.push_back(problem(path, error.what()));
            }
        }
        std::erase_if(engine.seen_addon_files, [&](auto const& note) { return !met.contains(note.first); });

        if (cap_queue(engine.queue, engine.clock->unix_now())) ++count;
    } catch (std::exception const& error) {
        // Only running out of memory lands here; what was queued so far stays queued.
        engine.errors.push_back(error.what());
    }

    if (!engine.dry_run) {
        if (count > 0) save_engine_queue(engine);
        write_uploaded_lua(engine);
    }
    return count;
}

}  // namespace vc
