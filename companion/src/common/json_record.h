#pragma once
// The strict reader shared by config.json, state.json and queue.json: RFC 8259 JSON only
// (no byte-order mark, no comments, nothing but white space after the value, a nesting
// limit), with the keys that an object repeats kept on record so that each file's own rules
// can refuse them; and the small helpers that read records and typed fields out of the tree.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace vc {

struct StrictJsonLimits {
    // Arrays and objects nested at most this deep, the top one counted.
    std::size_t max_depth = 127;
    // When not 0: every array or object that stands inside exactly this many containers is
    // turned into its compact JSON text as soon as it is complete, so that a large file never
    // needs its whole tree at once. The tree then holds a binary placeholder in its place;
    // take_compact_text gives the text back.
    std::size_t compact_at = 0;
};

// A JSON text read by the strict rules. Where an object repeats a key, the tree keeps the
// later value, and `repeated` notes the key (objects inside compacted values are not noted).
struct JsonDocument {
    Json root;
    std::map<Json::object_t const*, std::set<std::string, std::less<>>> repeated;
    std::vector<std::string> compacted;

    bool repeats(Json const& object, std::string_view key) const;
    bool repeats_any(Json const& object) const;
};

Result<JsonDocument> read_strict_json(std::string_view bytes, StrictJsonLimits limits = {});

// The compact JSON text of a value of the document: a compacted value's text (moved out of
// the document, so take it once), or the value written as compact JSON.
std::string take_compact_text(JsonDocument& document, Json const& value);

// How a record is spelled: an object by key or an array by position, fields in declared order.
struct RecordShape {
    std::span<std::string_view const> fields;
    // Every field must be given: each key once, or an array of exactly all the fields.
    bool all_required = false;
    // A repeated key fails even when it is not one of the fields (else only a field's does).
    bool any_repeat_fails = false;
};

// Calls read_field(index, value) for every field the record gives; keys that are not fields
// are skipped whatever they hold. Fails when the value is neither an object nor an array, an
// array is longer than the fields, a repeat or a missing field breaks the shape's rule, or
// read_field fails.
Result<void> read_record(JsonDocument const& document, Json const& value, RecordShape const& shape,
                         std::function<Result<void>(std::size_t, Json const&)> const& read_field);

// Typed fields: integers in their ranges only (never a fraction or an exponent, 1.0 included),
// texts from strings only, booleans from true and false only.
Result<std::int64_t> json_i64(Json const& value);
Result<std::uint64_t> json_u64(Json const& value);
Result<std::uint16_t> json_u16(Json const& value);
Result<std::string> json_text(Json const& value);
Result<bool> json_bool(Json const& value);

// Stores a read value in `into`, or hands the failure on.
template <class T>
Result<void> store(Result<T> read, T& into) {
    if (!read) return read.failure();
    into = std::move(*read);
    return success();
}

// An optional field: null is absent, anything else is read by `read`.
template <class T, class Read>
Result<void> store_optional(Json const& value, Read read, std::optional<T>& into) {
    if (value.is_null()) {
        into.reset();
        return success();
    }
    Result<T> got = read(value);
    if (!got) return got.failure();
    into = std::move(*got);
    return success();
}

// A map field: an object whose keys are any texts (a repeated key keeps its later value) and
// whose values are read by `read`.
template <class T, class Read>
Result<void> store_map(Json const& value, Read read, std::map<std::string, T>& into) {
    if (!value.is_object()) return failure("expected an object");
    std::map<std::string, T> got;
    for (auto const& [key, member] : value.get_ref<Json::object_t const&>()) {
        Result<T> entry = read(member);
        if (!entry) return entry.failure();
        got.emplace(key, std::move(*entry));
    }
    into = std::move(got);
    return success();
}

// A text field of a record: the JSON string, or null when absent.
inline void append_optional_text(std::string& out, std::optional<std::string> const& text) {
    if (text) {
        append_json_string(out, *text);
    } else {
        out += "null";
    }
}

// Writes a record's members in the pretty layout: "{", each member on a line of its own at
// level + 1 as `"key": value`, then "}" at `level`. For records with at least one member.
class PrettyRecord {
public:
    PrettyRecord(std::string& out, int level) : out_(out), level_(level) { out_.push_back('{'); }
    // Starts a member; the caller appends its value to `out` at level + 1.
    void member(std::string_view key) {
        if (members_++ > 0) out_.push_back(',');
        append_pretty_newline(out_, level_ + 1);
        append_json_string(out_, key);
        out_ += ": ";
    }
    void close() {
        append_pretty_newline(out_, level_);
        out_.push_back('}');
    }

private:
    std::string& out_;
    int level_;
    int members_ = 0;
};

}  // namespace vc
