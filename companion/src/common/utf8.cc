/*
 * Checks UTF-8, repairs it with U+FFFD, encodes code points and cuts text by character count.
 * sequence_length does the per-sequence check for both is_valid_utf8 and append_utf8_lossy.
 * skip_ascii_words lets both functions pass over plain ASCII eight bytes at a time.
 */
#include "common/utf8.h"

#include <cstdint>

namespace vc {
namespace {

// Length of the well-formed sequence starting at p (1 to 4), or 0 when the bytes there are
// not one. When 0, *invalid_len is the length of the maximal invalid subsequence (at least 1).
std::size_t sequence_length(unsigned char const* p, std::size_t left, std::size_t* invalid_len) {
    unsigned char b0 = p[0];
    if (b0 < 0x80) return 1;
    std::size_t need;
    // Some lead bytes narrow the range allowed for the second byte. E0 needs A0 or more (no
    // overlong forms), ED at most 9F (no surrogates), F0 at least 90, and F4 at most 8F (nothing
    // above U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        *invalid_len = 1;
        return 0;
    }
    std::size_t i = 1;
    for (; i < need; ++i) {
        if (i >= left) break;
        unsigned char b = p[i];
        unsigned char l = i == 1 ? lo : 0x80;
        unsigned char h = i == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
    }
    if (i == need) return need;
    *invalid_len = i;
    return 0;
}

// Moves i past whole eight-byte words of ASCII.
std::size_t skip_ascii_words(unsigned char const* p, std::size_t i, std::size_t n) {
    while (i + 8 <= n) {
        std::uint64_t w;
        __builtin_memcpy(&w, p + i, 8);
        // Any byte with its high bit set ends the fast path, and the loop then handles that byte
        // on its own.
        if (w & 0x8080808080808080ull) break;
        i += 8;
    }
    return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    auto const* p = reinterpret_cast<unsigned char const*>(bytes.data());
    std::size_t n = bytes.size(), i = 0;
    while (i < n) {
        i = skip_ascii_words(p, i, n);
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad;
        std::size_t len = sequence_length(p + i, n - i, &bad);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
    auto const* p = reinterpret_cast<unsigned char const*>(bytes.data());
    std::size_t n = bytes.size(), i = 0, run = 0;  // run: start of the pending valid bytes
    while (i < n) {
        i = skip_ascii_words(p, i, n);
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad;
        std::size_t len = sequence_length(p + i, n - i, &bad);
        if (len != 0) {
            i += len;
            continue;
        }
        // The valid bytes since the last replacement are flushed first, then one replacement
        // character is written for the bad stretch, and run restarts after that stretch.
        out.append(bytes.data() + run, i - run);
        out.append("\xEF\xBF\xBD");
        i += bad;
        run = i;
    }
    out.append(bytes.data() + run, n - run);
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool const starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        // Only lead bytes are counted, so the cut falls at the lead byte of character count + 1.
        // For héllo with a count of 2, that is the byte at offset 3, which gives hé (three bytes).
        if (starts_character && seen++ == count) return text.substr(0, i);
    }
    return text;
}

}  // namespace vc
