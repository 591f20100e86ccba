/*
 * Reads JSON text strictly into a JsonDocument through a SAX builder. The builder notes repeated
 * keys per object and can replace containers deeper than a limit with placeholders that point at
 * their compact text. read_record then fits an array or object onto a RecordShape's fields, and
 * the json_* helpers convert single values with range checks. Repeat notes are keyed by the
 * address of an object inside the document's own tree, so queries must pass values taken from that
 * same tree.
 */
#include "common/json_record.h"

#include <exception>
#include <limits>
#include <utility>

namespace vc {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Builds the tree from nlohmann's SAX events. Like nlohmann's own builder it keeps pointers
// to the open containers: a container's slot in its parent stays put while it is open, since
// the parent only grows again after the child is closed.
class Builder final : public nlohmann::json_sax<Json> {
public:
    Builder(JsonDocument& document, StrictJsonLimits limits) : doc_(document), limits_(limits) {}

    bool null() override { return add(Json(nullptr)); }
    bool boolean(bool value) override { return add(Json(value)); }
    bool number_integer(number_integer_t value) override { return add(Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
    bool number_float(number_float_t value, string_t const&) override { return add(Json(value)); }
    // The parser's string is moved into the tree rather than copied.
    bool string(string_t& value) override { return add(Json(std::move(value))); }
    // Binary values are rejected because the tree's binary slot is reserved for the placeholders
    // that close() makes.
    bool binary(binary_t&) override { return fail("binary value"); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // For a repeated key, try_emplace keeps the first slot and the later value overwrites it
    // through member_. Keys are noted only in objects at depth compact_at or less, because deeper
    // objects become text. With compact_at 1, a repeat in the root object is noted, while one in a
    // member object is not.
    bool key(string_t& name) override {
        auto& object = open_.back()->get_ref<Json::object_t&>();
        auto [slot, inserted] = object.try_emplace(name);
        bool noted = limits_.compact_at == 0 || open_.size() <= limits_.compact_at;
        // The old value's notes must go before add() overwrites it.
        if (!inserted) forget_repeats(slot->second);
        if (!inserted && noted) doc_.repeated[&object].insert(name);
        member_ = &slot->second;
        return true;
    }

    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& error) override {
        return fail(error.what());
    }

    std::string const& error() const { return error_; }

private:
    // Returns where the value landed, so that open() can track a new container. In an object, the
    // slot was made by key().
    Json* add(Json&& value) {
        if (open_.empty()) {
            // A top-level value becomes the root. The strict parse rejects anything after it.
            doc_.root = std::move(value);
            return &doc_.root;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.get_ref<Json::array_t&>().push_back(std::move(value));
            return &parent.get_ref<Json::array_t&>().back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool open(Json&& container) {
        // With max_depth 2, "[[" is accepted, and the third "[" fails because two containers are
        // already open.
        if (open_.size() >= limits_.max_depth) return fail("nested too deep");
        open_.push_back(add(std::move(container)));
        return true;
    }

    bool close() {
        Json* done = open_.back();
        open_.pop_back();
        // The container that has just closed at depth compact_at+1 is replaced by an empty binary
        // value whose subtype indexes its text in compacted. The first one gets subtype 0, the
        // next gets 1.
        if (limits_.compact_at != 0 && open_.size() == limits_.compact_at) {
            doc_.compacted.push_back(compact_json(*done));
            *done = Json::binary(Json::binary_t::container_type{},
                                 static_cast<Json::binary_t::subtype_type>(doc_.compacted.size() - 1));
        }
        return true;
    }

    // The earlier value of a repeated key is about to go. Its objects' notes go with it: a
    // later object may be given the same address and must not inherit them.
    void forget_repeats(Json const& value) {
        // Skips the walk entirely when nothing has been noted.
        if (doc_.repeated.empty() || !value.is_structured()) return;
        if (value.is_object()) doc_.repeated.erase(&value.get_ref<Json::object_t const&>());
        // Iterating a structured value visits its elements or member values, so nested arrays and
        // objects are cleared too.
        for (auto const& inner : value) forget_repeats(inner);
    }

    bool fail(std::string message) {
        // Only the first message is kept, since that one names the cause.
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    JsonDocument& doc_;
    StrictJsonLimits limits_;
    std::vector<Json*> open_;
    Json* member_ = nullptr;
    std::string error_;
};

bool is_integer(Json const& value) {
    return value.is_number_integer();  // signed or unsigned; never a double
}

}  // namespace

// A value that is not an object never repeats.
bool JsonDocument::repeats(Json const& object, std::string_view key) const {
    if (!object.is_object()) return false;
    auto found = repeated.find(&object.get_ref<Json::object_t const&>());
    return found != repeated.end() && found->second.contains(key);
}

bool JsonDocument::repeats_any(Json const& object) const {
    return object.is_object() && repeated.contains(&object.get_ref<Json::object_t const&>());
}

Result<JsonDocument> read_strict_json(std::string_view bytes, StrictJsonLimits limits) {
    // nlohmann's reader would skip the mark silently; the files must not carry one.
    if (bytes.starts_with(kByteOrderMark)) return failure("byte-order mark");
    try {
        JsonDocument document;
        Builder builder(document, limits);
        // The last two arguments ask for strict parsing (one value, nothing after it) and no
        // comments.
        if (!Json::sax_parse(bytes, &builder, Json::input_format_t::json, true, false)) {
            // "not JSON" covers a stop that left no message.
            return failure(builder.error().empty() ? "not JSON" : builder.error());
        }
        return document;
    } catch (std::exception const& error) {
        // Exceptions from nlohmann or from allocation become failures instead of escaping.
        return failure(error.what());
    }
}

// A placeholder from this document yields its saved text, moved out of the document. The subtype
// check sends any other binary, and every other value, to compact_json.
std::string take_compact_text(JsonDocument& document, Json const& value) {
    if (value.is_binary()) {
        auto const& placeholder = value.get_binary();
        if (placeholder.has_subtype() && placeholder.subtype() < document.compacted.size()) {
            return std::move(document.compacted[placeholder.subtype()]);
        }
    }
    return compact_json(value);
}

// An array is read by position and may be shorter than the shape unless all_required is set. With
// fields {"a","b"}, the array [1] calls read_field only for index 0. An object is read by name,
// and keys outside the shape are ignored. The first failing field stops the read.
Result<void> read_record(JsonDocument const& document, Json const& value, RecordShape const& shape,
                         std::function<Result<void>(std::size_t, Json const&)> const& read_field) {
    std::size_t const count = shape.fields.size();
    if (value.is_array()) {
        auto const& elements = value.get_ref<Json::array_t const&>();
        if (elements.size() > count) return failure("too many elements");
        if (shape.all_required && elements.size() != count) return failure("too few elements");
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (auto read = read_field(i, elements[i]); !read) return read;
        }
        return success();
    }
    if (!value.is_object()) return failure("expected an object or an array");
    // With any_repeat_fails set, a repeat of any key fails, even a key that is not one of the
    // shape's fields.
    if (shape.any_repeat_fails && document.repeats_any(value)) return failure("repeated key");
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view name = shape.fields[i];
        auto found = value.find(name);
        if (found == value.end()) {
            if (shape.all_required) return failure("missing field " + std::string(name));
            continue;
        }
        if (document.repeats(value, name)) return failure("repeated field " + std::string(name));
        if (auto read = read_field(i, *found); !read) return read;
    }
    return success();
}

// Unsigned values above the signed maximum fail, so 9223372036854775808 is out of range.
Result<std::int64_t> json_i64(Json const& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return failure("out of range");
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return failure("expected an integer");
}

// Negative integers fail: -1 gives "out of range".
Result<std::uint64_t> json_u64(Json const& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (is_integer(value)) {
        auto v = value.get<std::int64_t>();  // nlohmann keeps only negative integers (and -0) signed
        if (v < 0) return failure("out of range");
        return static_cast<std::uint64_t>(v);
    }
    return failure("expected an integer");
}

// 65535 passes, and 65536 fails.
Result<std::uint16_t> json_u16(Json const& value) {
    auto wide = json_u64(value);
    if (!wide) return wide.failure();
    if (*wide > std::numeric_limits<std::uint16_t>::max()) return failure("out of range");
    return static_cast<std::uint16_t>(*wide);
}

// There is no coercion: 1 is not a string, and "true" is not a boolean.
Result<std::string> json_text(Json const& value) {
    if (!value.is_string()) return failure("expected a string");
    return value.get<std::string>();
}

Result<bool> json_bool(Json const& value) {
    if (!value.is_boolean()) return failure("expected true or false");
    return value.get<bool>();
}

}  // namespace vc
