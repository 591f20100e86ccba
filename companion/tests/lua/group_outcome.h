#pragma once
// Test helpers shared with the fuzz targets: what read_lua_group gives for a text, and what it
// must give, worked out from read_lua_global's tree, each as one comparable line.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "lua/reader.h"
#include "lua/text_reader.h"

namespace vc::test {

// Members whose key starts with this are not wanted as text: the reader still tells whether
// they are objects.
inline constexpr std::string_view kUnwanted = "skip";

inline std::string error_line(LuaError const& error) {
    return "error " + std::to_string(error.position) + ": " + error.message;
}

// The line for a root table's string fields and the group's members (a member's compact text,
// "object" for an unwanted one, "-" for one that is no object), all in key order.
inline std::string group_line(std::map<std::string, std::string> const& strings,
                              std::optional<std::map<std::string, std::string>> const& members) {
    Json line = Json::object();
    line["strings"] = strings;
    line["members"] = members ? Json(*members) : Json();
    return compact_json(line);
}

inline std::string tree_group_outcome(std::string_view text, std::string_view name, std::string_view group) {
    auto read = read_lua_global(text, name);
    if (!read) return error_line(read.failure());
    if (!read->has_value()) return "absent";
    Json const& root = **read;
    if (!root.is_object()) return "no root object";
    std::map<std::string, std::string> strings;
    for (auto const& [key, value] : root.items()) {
        if (value.is_string()) strings[key] = value.get<std::string>();
    }
    std::optional<std::map<std::string, std::string>> members;
    if (auto found = root.find(std::string(group)); found != root.end() && found->is_object()) {
        members.emplace();
        for (auto const& [key, value] : found->items()) {
            bool const wanted = !std::string_view(key).starts_with(kUnwanted);
            (*members)[key] = !value.is_object() ? "-" : wanted ? compact_json(value) : "object";
        }
    }
    return group_line(strings, members);
}

// Records what the reader hands out, the later field of a key replacing the earlier one. With
// `scribble` the text is a copy whose bytes the reader has passed are overwritten at once, so
// that a reader that looked back would go wrong.
class GroupRecord final : public LuaGroupSink {
public:
    explicit GroupRecord(std::string* scribble = nullptr) : scribble_(scribble) {}

    void root_field(std::string_view key, std::string const* string) override {
        if (string) {
            strings_[std::string(key)] = *string;
        } else {
            strings_.erase(std::string(key));
        }
    }
    void group_opened() override { members_.clear(); }
    bool wants_text(std::string_view key) override { return !key.starts_with(kUnwanted); }
    void member(std::string_view key, bool object, std::string text) override {
        members_[std::string(key)] = !object ? "-" : wants_text(key) ? std::move(text) : "object";
    }
    void passed(std::uint64_t position) override {
        ordered_ = ordered_ && position >= last_passed_;
        last_passed_ = position;
        if (scribble_ && position <= scribble_->size()) {
            for (; scribbled_ < position; ++scribbled_) (*scribble_)[scribbled_] = '{';
        }
    }

    // The line, or a note that the positions passed went backwards.
    std::string line(LuaGroupShape const& shape) const {
        if (!ordered_) return "passed positions out of order";
        if (!shape.root_object) return "no root object";
        return group_line(strings_, shape.group_object ? std::optional(members_) : std::nullopt);
    }

private:
    std::string* scribble_;
    std::map<std::string, std::string> strings_;
    std::map<std::string, std::string> members_;
    std::uint64_t last_passed_ = 0;
    std::uint64_t scribbled_ = 0;
    bool ordered_ = true;
};

inline std::string text_group_outcome(std::string_view text, std::string_view name, std::string_view group,
                                      bool scribble = false) {
    std::string copy(text);
    GroupRecord record(scribble ? &copy : nullptr);
    auto read = read_lua_group(scribble ? std::string_view(copy) : text, name, group, record);
    if (!read) return error_line(read.failure());
    if (!read->has_value()) return "absent";
    return record.line(**read);
}

}  // namespace vc::test
