// The reading pass over every account's Velmora.lua.

#include "engine/intake.h"

#include <exception>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "common/utf8.h"
#include "engine/engine.h"
#include "engine/queue_cap.h"
#include "engine/uploaded_lua.h"
#include "lua/reader.h"
#include "lua/text_reader.h"
#include "platform/file_in_memory.h"
#include "platform/files.h"

namespace vc {
namespace {

constexpr std::string_view kGlobal = "VelmoraDB";
constexpr std::string_view kAddonKey = "addon";
constexpr std::string_view kBatchesKey = "batches";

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

// The batches of one add-on file as the reader meets them, held until the whole file has
// been read, so that a file that fails changes nothing. Of a batch that the site took or
// refused, or that equals its queued copy, only the id is kept; the text is held only for
// what the queue lacks. A later field of the same id replaces an earlier one.
class FileBatches final : public LuaGroupSink {
public:
    // `pages`: the file's memory, handed back as the reader passes it; nullptr when the text
    // read is a copy.
    FileBatches(Engine const& engine, FileInMemory* pages) : engine_(engine), pages_(pages) {}

    void root_field(std::string_view key, std::string const* string) override {
        if (key == kAddonKey) addon_ = string ? *string : std::string();
    }
    void group_opened() override { batches_.clear(); }
    bool wants_text(std::string_view id) override { return !is_batch_known(engine_.state, std::string(id)); }
    void member(std::string_view key, bool object, std::string text) override {
        std::string id(key);
        auto const queued = engine_.queue.find(id);
        Found& found = batches_[id];
        std::string().swap(found.text);
        if (!object) {
            found.kind = Found::not_a_batch;
        } else if (is_batch_known(engine_.state, id)) {
            found.kind = Found::known;
        } else if (queued != engine_.queue.end() && queued->second.batch == text) {
            found.kind = Found::as_queued;
        } else {
            found.kind = Found::changed;
            found.text = std::move(text);
        }
    }
    void passed(std::uint64_t position) override {
        if (pages_) pages_->release_before(position);
    }

    // Puts what changed into the queue, adding 1 to `count` for each batch added or replaced,
    // and gives the ids of all the file's batches.
    std::set<std::string> commit(Engine& engine, LuaGroupShape const& shape, std::uint64_t& count) {
        std::set<std::string> ids;
        if (!shape.root_object || !shape.group_object) return ids;
        for (auto& [id, found] : batches_) {
            if (found.kind == Found::not_a_batch) continue;
            ids.insert(ids.end(), id);
            if (found.kind == Found::known) continue;
            auto queued = engine.queue.find(id);
            if (found.kind == Found::as_queued) {
                if (queued->second.addon == addon_) continue;
                queued->second.addon = addon_;
            } else if (queued != engine.queue.end()) {
                queued->second = Queued{addon_, std::move(found.text)};
            } else {
                engine.queue.emplace(id, Queued{addon_, std::move(found.text)});
            }
            ++count;
        }
        return ids;
    }

private:
    struct Found {
        enum Kind { not_a_batch, known, as_queued, changed } kind = not_a_batch;
        std::string text;  // the compact text of a changed batch
    };

    Engine const& engine_;
    FileInMemory* pages_;
    std::string addon_;  // the add-on version: the root's `addon` when it is a string
    std::map<std::string, Found> batches_;
};

// Reads one add-on file into the queue and replaces its note; a failure leaves the note as
// it was and gives the problem text.
std::optional<std::string> read_one(Engine& engine, std::filesystem::path const& path,
                                    std::optional<std::filesystem::file_time_type> modified, std::uint64_t& count) {
    auto pages = read_file_in_memory(path);
    if (!pages) return problem(path, io_text(pages.failure()));
    // Positions count in the text after the repair of invalid UTF-8, which is then a copy.
    std::string repaired;
    bool const valid = is_valid_utf8(pages->bytes());
    if (!valid) {
        repaired = utf8_lossy(pages->bytes());
        *pages = FileInMemory();
    }
    FileBatches batches(engine, valid ? &*pages : nullptr);
    auto read = read_lua_group(valid ? pages->bytes() : std::string_view(repaired), kGlobal, kBatchesKey, batches);
    *pages = FileInMemory();
    std::string().swap(repaired);
    if (!read) return problem(path, lua_error_display(read.failure()));

    std::set<std::string> ids;
    if (read->has_value()) ids = batches.commit(engine, **read, count);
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
