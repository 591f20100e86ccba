// Table fields: named fields and the text of bracketed keys. The table loop itself is in
// grammar.h, as every output instantiates it.

#include <charconv>

#include "common/json.h"
#include "common/utf8.h"
#include "lua/grammar.h"

namespace vc::lua {

std::string_view Grammar::field_name() {
    std::uint64_t const field = pos_;
    std::string_view name = identifier();
    if (!name.empty() && name != "nil" && name != "true" && name != "false" && skip_space() && pos_ < size_ &&
        data_[pos_] == '=' && (pos_ + 1 >= size_ || data_[pos_ + 1] != '=')) {
        ++pos_;
        return name;
    }
    // Not a named field: the value is read again from the field's start.
    pos_ = field;
    return {};
}

bool Grammar::bracketed_key() {
    KeyValue k;
    if (!value(k)) return false;
    key_.clear();
    Scalar const& s = k.scalar_value;
    if (k.table) return fail("unsupported table key", pos_);
    switch (s.kind) {
        case Scalar::Kind::string: append_utf8_lossy(key_, s.bytes); break;
        case Scalar::Kind::integer: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, s.integer);
            key_.assign(buf, r.ptr);
            break;
        }
        // The key of a double is the JSON writer's text of it: 2.0 stays "2.0".
        case Scalar::Kind::real: append_json_double(key_, s.real); break;
        case Scalar::Kind::boolean: key_ = s.boolean ? "true" : "false"; break;
        case Scalar::Kind::null: return fail("unsupported table key", pos_);
    }
    if (!skip_space()) return false;
    if (pos_ >= size_ || data_[pos_] != ']') return fail("expected ]", pos_);
    ++pos_;
    if (!skip_space()) return false;
    if (pos_ >= size_ || data_[pos_] != '=') return fail("expected =", pos_);
    ++pos_;
    return true;
}

}  // namespace vc::lua
