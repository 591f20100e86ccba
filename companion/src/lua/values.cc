// Scalar values: quoted and long strings, numbers and the words nil, true, false, inf, nan.

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/utf8.h"
#include "lua/grammar.h"

namespace vc::lua {
namespace {

// True for the ten ASCII digits only, read through the shared class table.
bool is_digit(char c) {
    return has_class(c, kDigit);
}

// For a decimal text that the double reading found out of range: true when it is too large
// (it reads as infinite), false when it is too small (it reads as zero). The decimal exponent
// of its first non-zero digit decides, as it lies far from 0 either way.
bool decimal_overflows(char const* p, char const* end) {
    // A leading minus sign does not change the magnitude, so it is skipped.
    if (p < end && *p == '-') ++p;
    char const* digits = p;
    while (p < end && is_digit(*p)) ++p;
    char const* point = p;
    char const* lead = digits;
    while (lead < point && *lead == '0') ++lead;
    // The power of ten of the first non-zero digit: for "123e400" the integer part gives 3 - 1 =
    // 2, then 402 with the exponent, so it overflows.
    std::int64_t exponent;
    if (lead < point) {
        exponent = point - lead - 1;
    } else {
        // No non-zero integer digit: count the zeros after the point, so "0.00012e-400" gives -(3)
        // - 1 = -4, then -404, an underflow.
        char const* frac = point < end && *point == '.' ? point + 1 : point;
        char const* q = frac;
        while (q < end && *q == '0') ++q;
        // Only zeros before any exponent: the value is zero, which never overflows.
        if (q >= end || !is_digit(*q)) return false;
        exponent = -(q - frac) - 1;
    }
    while (p < end && *p != 'e' && *p != 'E') ++p;
    if (p < end) {
        ++p;
        bool negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) ++p;
        std::int64_t e = 0;
        for (; p < end && is_digit(*p); ++p) {
            // The cap keeps `e` from overflowing on a very long exponent while staying far beyond
            // any double's range.
            if (e < 1'000'000'000'000) e = e * 10 + (*p - '0');
        }
        exponent += negative ? -e : e;
    }
    // The power of ten is never near zero here, since the text was out of range, so its sign alone
    // decides.
    return exponent > 0;
}

// An out-of-range or infinite number reads as nil; returns true so that callers can `return
// null_number(out)`.
bool null_number(Scalar& out) {
    out.kind = Scalar::Kind::null;
    return true;
}

}  // namespace

bool Grammar::scalar(Scalar& out) {
    // The caller has made sure that the position is inside the text: the first byte alone picks
    // the kind of value.
    switch (data_[pos_]) {
        case '"':
        case '\'': out.kind = Scalar::Kind::string; return quoted(out.bytes);
        case '[':
            if (opener_level(pos_) >= 0) {
                out.kind = Scalar::Kind::string;
                return long_string(out.bytes);
            }
            // A '[' that opens no long bracket, such as "[x", starts no value.
            return fail("expected a value", pos_);
        // '-' and '.' go to number, which also reads "-inf" and "-nan" and rejects a '.' with no
        // digits.
        case '-':
        case '.':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': return number(out);
        default: return word(out);
    }
}

bool Grammar::word(Scalar& out) {
    std::uint64_t start = pos_;
    std::string_view name = identifier();
    // inf and nan read as nil, as an infinite number does.
    if (name == "nil" || name == "inf" || name == "nan") {
        out.kind = Scalar::Kind::null;
    } else if (name == "true" || name == "false") {
        out.kind = Scalar::Kind::boolean;
        out.boolean = name == "true";
    } else {
        // The failure points at the word's start, not where identifier stopped.
        return fail("expected a value", start);
    }
    return true;
}

bool Grammar::quoted(std::string_view& bytes) {
    char const quote = data_[pos_];
    std::uint64_t const start = pos_ + 1;
    // Most strings hold no escape: their bytes are a slice of the text.
    if (auto const* q = static_cast<char const*>(std::memchr(data_ + start, quote, size_ - start))) {
        std::uint64_t close = static_cast<std::uint64_t>(q - data_);
        // With no backslash before the first matching quote, nothing can be escaped, so the bytes
        // are a view of the text and nothing is copied.
        if (!std::memchr(data_ + start, '\\', close - start)) {
            bytes = {data_ + start, close - start};
            pos_ = close + 1;
            return true;
        }
    }
    // The escaped text goes into bytes_, which is reused; the view handed out is valid only until
    // the next string with an escape.
    bytes_.clear();
    std::uint64_t at = start;
    for (;;) {
        std::uint64_t run = at;
        while (at < size_ && data_[at] != quote && data_[at] != '\\') ++at;
        bytes_.append(data_ + run, at - run);
        // A missing closing quote fails at the end of the text. A raw line break inside the quotes
        // is kept as a byte.
        if (at >= size_) return fail("unfinished string", size_);
        if (data_[at] == quote) break;
        if (!escaped(at)) return false;
    }
    pos_ = at + 1;
    bytes = bytes_;
    return true;
}

// `at` stands on a backslash; on success it moves past the escape.
bool Grammar::escaped(std::uint64_t& at) {
    std::string& bytes = bytes_;
    std::uint64_t const p = at + 1;
    if (p >= size_) return fail("unfinished escape", size_);
    char const e = data_[p];
    at = p + 1;
    switch (e) {
        case 'n':
        case '\n': bytes.push_back('\n'); return true;
        // A backslash before CR LF gives one newline, not two.
        case '\r':
            bytes.push_back('\n');
            if (at < size_ && data_[at] == '\n') ++at;
            return true;
        case 'a': bytes.push_back('\a'); return true;
        case 'b': bytes.push_back('\b'); return true;
        case 'f': bytes.push_back('\f'); return true;
        case 'r': bytes.push_back('\r'); return true;
        case 't': bytes.push_back('\t'); return true;
        case 'v': bytes.push_back('\v'); return true;
        case 'x':
            // Exactly two hex digits must follow: "\x7f" gives byte 127.
            if (p + 2 >= size_ || !has_class(data_[p + 1], kHexDigit) || !has_class(data_[p + 2], kHexDigit)) {
                return fail("bad \\x escape", p + 1);
            }
            bytes.push_back(static_cast<char>(hex_value(data_[p + 1]) * 16 + hex_value(data_[p + 2])));
            at = p + 3;
            return true;
        case 'u': {
            std::uint64_t k = p + 1;
            if (k >= size_ || data_[k] != '{') return fail("bad \\u escape", p + 1);
            ++k;
            std::uint64_t const digits = k;
            std::uint32_t code = 0;
            for (; k < size_ && has_class(data_[k], kHexDigit); ++k) {
                code = std::min<std::uint32_t>(code * 16 + hex_value(data_[k]), 0x110000);
            }
            // Empty braces, a missing '}', a code past 0x10FFFF or a surrogate all fail at the
            // byte after 'u'.
            if (k == digits || k >= size_ || data_[k] != '}' || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                return fail("bad \\u escape", p + 1);
            }
            append_utf8(bytes, code);
            at = k + 1;
            return true;
        }
        case 'z':
            // Only space is skipped here, not comments; the end of the text then leaves the
            // string unfinished.
            while (at < size_ && has_class(data_[at], kSpace)) ++at;
            return true;
        default:
            // At most three digits are taken: "\0651" is byte 65 followed by a literal '1'. "\256"
            // fails at the byte after the digits.
            if (is_digit(e)) {
                unsigned code = 0;
                std::uint64_t k = p;
                for (; k < size_ && k - p < 3 && is_digit(data_[k]); ++k)
                    code = code * 10 + static_cast<unsigned>(data_[k] - '0');
                if (code > 255) return fail("decimal escape too large", k);
                bytes.push_back(static_cast<char>(code));
                at = k;
                return true;
            }
            // Any other escaped byte stands for itself, as in \\, \" and \'.
            bytes.push_back(e);
            return true;
    }
}

bool Grammar::long_string(std::string_view& bytes) {
    // scalar has already checked that an opener is here. For "[==[" the level is 2, and pos_ moves
    // 4 bytes to the body.
    auto level = static_cast<std::uint64_t>(opener_level(pos_));
    pos_ += level + 2;
    return long_body(level, bytes);
}

bool Grammar::number(Scalar& out) {
    std::uint64_t const start = pos_;
    std::uint64_t p = start;
    bool const negative = data_[p] == '-';
    if (negative) {
        ++p;
        // A minus sign before 'n' or 'i' must spell inf or nan, which read as nil.
        if (p < size_ && (data_[p] == 'n' || data_[p] == 'i')) {
            pos_ = p;
            std::string_view name = identifier();
            if (name != "inf" && name != "nan") return fail("expected a number", pos_);
            out.kind = Scalar::Kind::null;
            return true;
        }
    }

    if (p + 1 < size_ && data_[p] == '0' && (data_[p + 1] | 0x20) == 'x') {
        std::uint64_t q = p + 2;
        std::uint64_t magnitude = 0;
        bool too_large = false;
        for (; q < size_ && has_class(data_[q], kHexDigit); ++q) {
            // Stopping at 0x07FF...FF keeps the magnitude within 2^63 - 1 after one more digit.
            // "0x8000000000000000" reaches 0x0800...0 after 15 digits and is refused.
            if (magnitude > 0x07FF'FFFF'FFFF'FFFFull) {
                too_large = true;
            } else {
                magnitude = magnitude * 16 + hex_value(data_[q]);
            }
        }
        // "0x" with no digits, or a hex value too large, fails at the end of the digits. A hex
        // number has no fraction or exponent here.
        if (q == p + 2 || too_large) return fail("bad hex number", q);
        pos_ = q;
        auto v = static_cast<std::int64_t>(magnitude);
        out.kind = Scalar::Kind::integer;
        out.integer = negative ? -v : v;
        return true;
    }

    std::uint64_t q = p;
    while (q < size_ && is_digit(data_[q])) ++q;
    std::uint64_t const int_end = q;
    bool is_double = false;
    if (q < size_ && data_[q] == '.') {
        is_double = true;
        ++q;
        while (q < size_ && is_digit(data_[q])) ++q;
    }
    // There must be a digit on one side of the point: ".5" passes, while "-", "." and "-." fail.
    if (int_end == p && q - int_end <= 1) return fail("expected a value", start);
    // An 'e' with no digit after it is left unread: "1e" reads as 1, and the 'e' is left for the
    // caller.
    if (q < size_ && (data_[q] | 0x20) == 'e') {
        std::uint64_t r = q + 1;
        if (r < size_ && (data_[r] == '+' || data_[r] == '-')) ++r;
        if (r < size_ && is_digit(data_[r])) {
            while (r < size_ && is_digit(data_[r])) ++r;
            q = r;
            is_double = true;
        }
    }
    pos_ = q;

    if (!is_double) {
        // Magnitudes up to 2^63 for a negative number, 2^63 - 1 otherwise; a larger one is
        // read as a double.
        std::uint64_t const limit = negative ? 0x8000'0000'0000'0000ull : 0x7FFF'FFFF'FFFF'FFFFull;
        std::uint64_t magnitude = 0;
        std::uint64_t k = p;
        for (; k < int_end; ++k) {
            auto d = static_cast<std::uint64_t>(data_[k] - '0');
            // This checks magnitude * 10 + d <= limit before computing it. "-9223372036854775808"
            // fits, while "9223372036854775808" breaks out and is read as a double.
            if (magnitude > (limit - d) / 10) break;
            magnitude = magnitude * 10 + d;
        }
        if (k == int_end) {
            out.kind = Scalar::Kind::integer;
            // The subtraction is done unsigned, so a magnitude of 2^63 becomes the lowest int64.
            out.integer = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
            return true;
        }
    }

    double d = 0;
    // The text is read again from `start`, with its sign.
    auto [end, ec] = std::from_chars(data_ + start, data_ + q, d);
    if (end != data_ + q) return fail("bad number", q);
    // On out of range, d is not set by from_chars, so decimal_overflows decides whether the value
    // becomes nil or a zero with the number's sign.
    if (ec == std::errc::result_out_of_range) {
        if (decimal_overflows(data_ + start, data_ + q)) return null_number(out);
        d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc()) {
        return fail("bad number", q);
    }
    // An infinite double (1e400) reads as nil.
    if (!std::isfinite(d)) return null_number(out);
    out.kind = Scalar::Kind::real;
    out.real = d;
    return true;
}

}  // namespace vc::lua
