/*
 * Turns the engine's present state and the worker's own inputs into a Status record, then writes
 * that record as compact JSON. build_status copies the engine's fields, marks the flavor in use
 * and joins three error sources in a fixed order. status_to_json drives a Writer that emits keys
 * in the record's order; each flavor is written by write_flavor into a hand-written array. Every
 * text goes through the lossy JSON string writer, so bytes that are not UTF-8 never break the
 * payload.
 */
#include "app/worker/status.h"

#include <string_view>

#include "build_info.h"
#include "common/json.h"
#include "common/utf8.h"
#include "engine/engine.h"

namespace vc {
namespace {

// Paths are written as their bytes, what is not UTF-8 as U+FFFD.
std::string path_text(std::filesystem::path const& path) {
    return utf8_lossy(path.native());
}

// An absent path stays absent, so the JSON shows null rather than an empty string.
std::optional<std::string> optional_path_text(std::optional<std::filesystem::path> const& path) {
    if (!path) return std::nullopt;
    return path_text(*path);
}

// Writes one object's members: each call writes a key and its value.
class Writer {
public:
    // Holds a reference only: the string must outlive the Writer. Nested objects get a Writer of
    // their own, so each object tracks its own commas.
    explicit Writer(std::string& out) : out_(out) {}

    void begin_object() { out_.push_back('{'); }
    void end_object() { out_.push_back('}'); }

    // Only the first key of an object goes without a leading comma; two flags give
    // {"a":true,"b":false}.
    void key(std::string_view name) {
        if (!first_) out_.push_back(',');
        first_ = false;
        append_json_string_lossy(out_, name);
        out_.push_back(':');
    }

    void text(std::string_view name, std::string_view value) {
        key(name);
        append_json_string_lossy(out_, value);
    }
    // An absent value is written as the literal null, not as an empty string.
    void optional_text(std::string_view name, std::optional<std::string> const& value) {
        key(name);
        if (value) {
            append_json_string_lossy(out_, *value);
        } else {
            out_ += "null";
        }
    }
    void flag(std::string_view name, bool value) {
        key(name);
        out_ += value ? "true" : "false";
    }
    template <class N>
    void number(std::string_view name, N value) {
        key(name);
        out_ += std::to_string(value);
    }
    // The same as number, but an absent value writes null.
    template <class N>
    void number(std::string_view name, std::optional<N> const& value) {
        key(name);
        out_ += value ? std::to_string(*value) : "null";
    }
    // std::map iterates in key order, so the nested object's keys come out sorted, e.g.
    // {"a":3,"b":1}. The fresh Writer keeps the outer object's comma state untouched.
    void counts(std::string_view name, std::map<std::string, std::uint64_t> const& map) {
        key(name);
        Writer members(out_);
        members.begin_object();
        for (auto const& [kind, count] : map) members.number(kind, count);
        members.end_object();
    }
    void texts(std::string_view name, std::vector<std::string> const& list) {
        key(name);
        out_.push_back('[');
        // Elements are separated by index rather than by key(), since an array has no names.
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out_.push_back(',');
            append_json_string_lossy(out_, list[i]);
        }
        out_.push_back(']');
    }

private:
    std::string& out_;
    bool first_ = true;
};

// Writes into the array the caller opened; the caller puts the commas between flavors.
void write_flavor(std::string& out, FlavorStatus const& flavor) {
    Writer w(out);
    w.begin_object();
    w.text("name", flavor.name);
    w.text("path", flavor.path);
    w.flag("preferred", flavor.preferred);
    w.flag("selected", flavor.selected);
    w.flag("addon_installed", flavor.addon_installed);
    w.optional_text("addon_version", flavor.addon_version);
    w.optional_text("pack_version", flavor.pack_version);
    w.end_object();
}

}  // namespace

std::uint64_t seconds_until(std::chrono::steady_clock::time_point deadline, std::chrono::steady_clock::time_point now) {
    // Checked first because the difference would be negative for a passed deadline and would wrap
    // around when cast to unsigned.
    if (deadline <= now) return 0;
    // floor rounds down: 2.9 s left gives 2, and 0.4 s gives 0.
    return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(deadline - now).count());
}

Status build_status(Engine const& engine, StatusInputs const& inputs) {
    // May be null. Then no flavor is marked selected, and the top-level flavor fields keep their
    // defaults (null and false).
    Flavor const* in_use = current_install(engine);
    Status status;
    status.version = kVersion;
    status.site = site_base(engine.config);
    status.game_dir = optional_path_text(engine.game.game_dir);
    for (Flavor const& flavor : engine.game.flavors) {
        status.flavors.push_back(FlavorStatus{
            .name = flavor.name,
            .path = path_text(flavor.path),
            .preferred = flavor.preferred,
            .selected = in_use != nullptr && in_use->name == flavor.name,
            .addon_installed = flavor.addon_installed,
            .addon_version = flavor.addon_version,
            .pack_version = flavor.pack_version,
        });
    }
    if (in_use != nullptr) {
        status.flavor = in_use->name;
        status.addon_installed = in_use->addon_installed;
        status.addon_version = in_use->addon_version;
        status.pack_version = in_use->pack_version;
    }
    status.accounts = engine.game.account_files.size();
    status.queued = engine.queue.size();
    status.refused = engine.state.bad.size();
    status.registered = engine.config.token.has_value();
    status.install = engine.config.install;
    status.last_upload = engine.state.last_upload;
    status.last_message = engine.state.last_message;
    status.totals = engine.state.totals;
    status.last_counts = engine.state.last_counts;
    status.batches_sent = engine.state.batches_sent;
    status.auctionator = engine.config.auctionator;
    status.send_hotfix = engine.config.send_hotfix;
    status.hotfix_last = engine.state.hotfix_last;
    status.hotfix_message = engine.state.hotfix_message;
    status.errors = engine.errors;
    // Saves of the program's own files that failed and have not succeeded since.
    for (std::string& text : engine.save_failures.texts()) status.errors.push_back(std::move(text));
    status.paused = engine.config.paused;
    status.autostart = inputs.autostart;
    status.busy = inputs.busy;
    // Without a retry deadline, retry_in stays null; with a passed deadline, it is 0.
    if (inputs.retry_at) status.retry_in = seconds_until(*inputs.retry_at, inputs.now);
    status.errors.insert(status.errors.end(), inputs.worker_errors.begin(), inputs.worker_errors.end());
    return status;
}

std::string status_to_json(Status const& s) {
    std::string out;
    Writer w(out);
    w.begin_object();
    w.text("version", s.version);
    w.text("site", s.site);
    w.optional_text("game_dir", s.game_dir);
    // Writer has no method for a list of objects, so the array is written here; key() still places
    // the comma before it.
    w.key("flavors");
    out.push_back('[');
    for (std::size_t i = 0; i < s.flavors.size(); ++i) {
        if (i > 0) out.push_back(',');
        // Each flavor becomes an object with seven keys, the two versions possibly null.
        write_flavor(out, s.flavors[i]);
    }
    out.push_back(']');
    w.optional_text("flavor", s.flavor);
    w.flag("addon_installed", s.addon_installed);
    w.optional_text("addon_version", s.addon_version);
    w.optional_text("pack_version", s.pack_version);
    w.number("accounts", s.accounts);
    w.number("queued", s.queued);
    w.number("refused", s.refused);
    w.flag("registered", s.registered);
    w.optional_text("install", s.install);
    w.number("last_upload", s.last_upload);
    w.optional_text("last_message", s.last_message);
    w.counts("totals", s.totals);
    w.counts("last_counts", s.last_counts);
    w.number("batches_sent", s.batches_sent);
    w.flag("auctionator", s.auctionator);
    w.flag("send_hotfix", s.send_hotfix);
    w.number("hotfix_last", s.hotfix_last);
    w.optional_text("hotfix_message", s.hotfix_message);
    w.flag("paused", s.paused);
    w.flag("autostart", s.autostart);
    w.optional_text("busy", s.busy);
    w.number("retry_in", s.retry_in);
    // Errors are always written as an array, [] when there are none.
    w.texts("errors", s.errors);
    w.end_object();
    return out;
}

}  // namespace vc
