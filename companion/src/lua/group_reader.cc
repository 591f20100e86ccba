// read_lua_group: the grammar's events routed by depth. The root table's fields are looked
// at one by one, the group table's members are written as compact text, one at a time, and
// every other value is read and dropped.

#include <charconv>

#include "common/utf8.h"
#include "lua/compact_output.h"
#include "lua/text_reader.h"

namespace vc {
namespace lua {
namespace {

class GroupOut {
public:
    GroupOut(std::string_view group, LuaGroupSink& sink, Grammar const& grammar)
        : group_(group), sink_(sink), grammar_(grammar) {}

    LuaGroupShape const& shape() const { return shape_; }

    void scalar(Scalar const& s) {
        switch (depth_) {
            case 0: break;  // the root is no table
            case 1: root_scalar(s); break;
            case 2:
                if (in_group_) member_done(false);
                break;
            default:
                if (writing_) text_.scalar(s);
        }
    }

    void open() {
        ++depth_;
        if (depth_ == 2 && field_is_group_) {
            in_group_ = true;
            sink_.group_opened();
        } else if (depth_ == 3 && in_group_ && wanted_) {
            writing_ = true;
            text_.clear();
        }
        if (writing_) text_.open();
    }

    void key(std::string_view text) {
        if (depth_ <= 2) {
            field(text);
        } else if (writing_) {
            text_.key(text);
        }
    }

    void positional(std::int64_t counter) {
        if (depth_ <= 2) {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, counter);
            field({buf, static_cast<std::size_t>(r.ptr - buf)});
        } else if (writing_) {
            text_.positional(counter);
        }
    }

    void close(bool array) {
        if (writing_) text_.close(array);
        switch (depth_) {
            case 1: shape_.root_object = !array; break;
            case 2:
                if (in_group_) {
                    in_group_ = false;
                    shape_.group_object = !array;
                }
                sink_.root_field(field_key_, nullptr);
                break;
            case 3:
                if (in_group_) member_done(!array);
                break;
            default: break;
        }
        --depth_;
    }

private:
    // The key of a field of the root table (depth 1) or of the group table (depth 2).
    void field(std::string_view key) {
        if (depth_ == 1) {
            field_key_.assign(key);
            field_is_group_ = key == group_;
        } else if (in_group_) {
            member_key_.assign(key);
            wanted_ = sink_.wants_text(member_key_);
        }
    }

    void root_scalar(Scalar const& s) {
        if (field_is_group_) shape_.group_object = false;
        if (s.kind != Scalar::Kind::string) {
            sink_.root_field(field_key_, nullptr);
            return;
        }
        string_.clear();
        append_utf8_lossy(string_, s.bytes);
        sink_.root_field(field_key_, &string_);
    }

    void member_done(bool object) {
        if (writing_) {
            writing_ = false;
            sink_.member(member_key_, object, object ? std::string(text_.text()) : std::string());
        } else {
            sink_.member(member_key_, object, {});
        }
        sink_.passed(grammar_.position());
    }

    std::string_view const group_;
    LuaGroupSink& sink_;
    Grammar const& grammar_;
    LuaGroupShape shape_;

    int depth_ = 0;          // tables open since the root value began
    std::string field_key_;  // the root table's current field
    bool field_is_group_ = false;
    bool in_group_ = false;   // inside a table that is the group's value
    std::string member_key_;  // the group table's current member
    bool wanted_ = false;
    bool writing_ = false;  // the current member's text is being written
    CompactOut text_;
    std::string string_;
};

}  // namespace
}  // namespace lua

LuaResult<std::optional<LuaGroupShape>> read_lua_group(std::string_view text, std::string_view name,
                                                       std::string_view group, LuaGroupSink& sink) {
    auto const start = lua::find_global(text, name);
    if (!start) return std::optional<LuaGroupShape>();
    lua::Grammar grammar(text, *start, 0);
    lua::GroupOut out(group, sink, grammar);
    if (!grammar.value(out)) return grammar.error();
    return std::optional<LuaGroupShape>(out.shape());
}

}  // namespace vc
