/*
 * Decodes UTF-8 one code point at a time, from either end of a text, to skip or strip Unicode
 * white space. decode_first accepts only well-formed sequences. decode_last walks back to a lead
 * byte and reuses decode_first, so an invalid byte counts as not white space and stops both
 * skipping and trimming.
 */
#include "common/unicode_space.h"

#include <optional>

namespace vc {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t size;
};

// The code point of the well-formed sequence at the start of `text`, if there is one.
std::optional<Decoded> decode_first(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return Decoded{b0, 1};
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms, so they are refused along with
    // stray continuation bytes.
    std::size_t size = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
    if (size == 0 || b0 > 0xF4 || text.size() < size) return std::nullopt;
    // Shifting 0x7F right by the size keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F
    // for three and 0x07 for four.
    char32_t cp = b0 & (0x7F >> size);
    for (std::size_t i = 1; i < size; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    bool overlong = (size == 3 && cp < 0x800) || (size == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, size};
}

// The sequence that ends `text`, if it is well-formed.
std::optional<Decoded> decode_last(std::string_view text) {
    std::size_t start = text.size();
    // The walk passes back over continuation bytes until it reaches a lead byte or has gone four
    // bytes. The sequence it finds must end exactly at the end of the text.
    while (start > 0 && text.size() - start < 4) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    }
    auto decoded = decode_first(text.substr(start));
    if (!decoded || start + decoded->size != text.size()) return std::nullopt;
    return decoded;
}

}  // namespace

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t skip_unicode_space(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        auto next = decode_first(text.substr(pos));
        if (!next || !is_unicode_space(next->code_point)) break;
        pos += next->size;
    }
    // A pos that starts past the end of the text comes back as text.size().
    return pos < text.size() ? pos : text.size();
}

std::string_view trim_unicode_space(std::string_view text) {
    text.remove_prefix(skip_unicode_space(text, 0));
    while (auto last = decode_last(text)) {
        if (!is_unicode_space(last->code_point)) break;
        text.remove_suffix(last->size);
    }
    return text;
}

}  // namespace vc
