/*
 * The local machine's registry as Wine keeps it: the text file <prefix>/system.reg.
 *
 *   WINE REGISTRY Version 2
 *   [Software\\Vendor\\Product] 1700000000
 *   #time=1d9a...
 *   "Path"="C:\\Games\\Product\\"
 *   "Paths"=str(7):"a\0b\0"
 *   "Count"=dword:00000001
 *   "Blob"=hex(7):41,00,00,00,\
 *     00,00
 *
 * Names and quoted data use C-like escapes, '\x' taking one to four hex digits for one UTF-16
 * unit; any other byte stands for the UTF-16 unit of the same number. "hex:" data is REG_BINARY,
 * "hex(N):" and "str(N):" data of type N (hexadecimal); hex data goes on over lines that end in
 * a backslash.
 */

#include <string>

#include "common/ascii.h"
#include "common/utf8.h"
#include "platform/files.h"
#include "platform/linux/wine.h"
#include "platform/registry.h"

namespace vc {
namespace {

// Windows registry type numbers, as they appear as N in "hex(N):" and "str(N):"; "dword:" stands
// for kRegDword and plain "hex:" for kRegBinary.
constexpr unsigned long kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegDwordBigEndian = 5,
                        kRegMultiSz = 7, kRegQword = 11;

// Any number not listed here, 0 included, becomes RegistryKind::other, which read_data returns
// with no text.
RegistryKind kind_of_type(unsigned long type) {
    switch (type) {
        case kRegSz: return RegistryKind::string;
        case kRegExpandSz: return RegistryKind::expandable_string;
        case kRegMultiSz: return RegistryKind::multi_string;
        case kRegDword:
        case kRegDwordBigEndian:
        case kRegQword: return RegistryKind::number;
        case kRegBinary: return RegistryKind::binary;
        default: return RegistryKind::other;
    }
}

// Only these kinds get text: read_data converts their UTF-16 units to UTF-8 and leaves text empty
// for the rest.
bool is_string_kind(RegistryKind kind) {
    return kind == RegistryKind::string || kind == RegistryKind::expandable_string ||
           kind == RegistryKind::multi_string;
}

// Gives -1 for anything but a hex digit; the callers use that to end a run of digits.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// UTF-16 units as UTF-8; a unit that is not part of a well-formed pair becomes U+FFFD.
std::string utf8_of_units(std::u16string_view units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // A high unit followed by a low one joins into one code point: D83D DE00 gives 0x10000
            // + (0x3D << 10) + 0x200 = U+1F600.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

// Reads escaped text from `pos` up to the unescaped `end` character and leaves `pos` just
// after it. False when the line ends first.
bool read_escaped(std::string_view line, std::size_t& pos, char end, std::u16string& units) {
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == end) return true;
        if (c != '\\') {
            // Plain bytes are not decoded as UTF-8: each byte becomes one unit, so C3 A9 gives the
            // two units 0xC3 and 0xA9.
            units.push_back(static_cast<unsigned char>(c));
            continue;
        }
        // A backslash as the last byte of the line has nothing to escape, so the text is
        // unfinished.
        if (pos >= line.size()) return false;
        char e = line[pos++];
        switch (e) {
            case 'a': units.push_back(u'\a'); break;
            case 'b': units.push_back(u'\b'); break;
            case 'e': units.push_back(0x1B); break;
            case 'f': units.push_back(u'\f'); break;
            case 'n': units.push_back(u'\n'); break;
            case 'r': units.push_back(u'\r'); break;
            case 't': units.push_back(u'\t'); break;
            case 'v': units.push_back(u'\v'); break;
            case 'x': {
                char16_t unit = 0;
                int digits = 0;
                // Up to four hex digits: "\x41g" gives 0x41 and then 'g'; "\xg" has no digits and
                // gives a plain 'x' followed by 'g'.
                for (; digits < 4 && pos < line.size() && hex_digit(line[pos]) >= 0; ++digits) {
                    unit = static_cast<char16_t>(unit * 16 + hex_digit(line[pos++]));
                }
                units.push_back(digits == 0 ? u'x' : unit);
                break;
            }
            default:
                // Up to three octal digits: "\101" gives 1*64 + 0*8 + 1 = 65; any other escaped
                // byte, such as a quote or a backslash, stands for itself.
                if (e >= '0' && e <= '7') {
                    char16_t unit = static_cast<char16_t>(e - '0');
                    for (int more = 0; more < 2 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++more) {
                        unit = static_cast<char16_t>(unit * 8 + (line[pos++] - '0'));
                    }
                    units.push_back(unit);
                } else {
                    units.push_back(static_cast<unsigned char>(e));
                }
        }
    }
    return false;
}

bool consume(std::string_view line, std::size_t& pos, std::string_view word) {
    // Moves pos only on a match; substr shortens the compared text where the line ends, so a short
    // line simply fails.
    if (line.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
}

void skip_blanks(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
}

// "(N):" with N in hexadecimal.
bool read_type(std::string_view line, std::size_t& pos, unsigned long& type) {
    if (!consume(line, pos, "(")) return false;
    std::size_t digits = 0;
    type = 0;
    for (; pos < line.size() && hex_digit(line[pos]) >= 0; ++pos, ++digits) {
        // With the value already above 0xFFFFFFF, one more digit would pass 32 bits, so it fails;
        // "(7):" gives 7, and any number of leading zeros is allowed.
        if (type > 0xFFFFFFFul) return false;
        type = type * 16 + static_cast<unsigned long>(hex_digit(line[pos]));
    }
    // "():" has no digits and fails, as does a missing "):".
    return digits > 0 && consume(line, pos, "):");
}

// Comma-separated bytes of one or two hex digits each.
bool read_hex_bytes(std::string_view data, std::string& bytes) {
    std::size_t pos = 0;
    skip_blanks(data, pos);
    // Blank data is a value of no bytes.
    if (pos == data.size()) return true;
    while (true) {
        skip_blanks(data, pos);
        int hi = pos < data.size() ? hex_digit(data[pos]) : -1;
        if (hi < 0) return false;
        int value = hi;
        ++pos;
        // One or two digits per item: "41,0,ff" gives 0x41, 0x00, 0xFF; "123" reads 0x12 and then
        // fails at the '3', which is not a comma.
        if (pos < data.size() && hex_digit(data[pos]) >= 0) value = value * 16 + hex_digit(data[pos++]);
        bytes.push_back(static_cast<char>(value));
        skip_blanks(data, pos);
        if (pos == data.size()) return true;
        if (data[pos] != ',') return false;
        ++pos;
        skip_blanks(data, pos);
        if (pos == data.size()) return true;  // a trailing comma
    }
}

// The hive's lines, a CR before each LF dropped.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    // The last line is returned even without a final LF; text that ends in LF yields no extra
    // empty line, because pos_ then equals the size.
    bool next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(pos_, end - pos_);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos_ = end + 1;
        return true;
    }

private:
    // A view only: the hive text must outlive this object.
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The data after '=' of one value line (and of the lines that continue it).
std::optional<RegistryValue> read_data(std::string_view line, std::size_t pos, Lines& lines) {
    RegistryValue value;
    std::u16string units;
    // A plain quoted string has no type of its own and counts as REG_SZ.
    unsigned long type = kRegSz;
    if (consume(line, pos, "\"")) {
        if (!read_escaped(line, pos, '"', units)) return std::nullopt;
    } else if (consume(line, pos, "str")) {
        if (!read_type(line, pos, type) || !consume(line, pos, "\"") || !read_escaped(line, pos, '"', units)) {
            return std::nullopt;
        }
    } else if (consume(line, pos, "dword:")) {
        type = kRegDword;
    } else if (consume(line, pos, "hex")) {
        type = kRegBinary;
        bool typed = line.substr(pos, 1) == "(";
        // "hex(N):" takes its type from N; a plain "hex:" stays REG_BINARY.
        if (typed ? !read_type(line, pos, type) : !consume(line, pos, ":")) return std::nullopt;
        std::string data(line.substr(pos));
        std::string_view more;
        // Each line that ends in a backslash pulls in the next one without its leading blanks, so
        // "41,00,\" followed by "  42,00" becomes "41,00,42,00".
        while (!data.empty() && data.back() == '\\' && lines.next(more)) {
            data.pop_back();
            std::size_t start = 0;
            skip_blanks(more, start);
            data.append(more.substr(start));
        }
        std::string bytes;
        if (!read_hex_bytes(data, bytes)) return std::nullopt;
        // Bytes pair up low byte first into UTF-16 units, so 41,00 gives U+0041; an odd last byte
        // forms no unit.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8));
        }
    } else {
        return std::nullopt;
    }
    value.kind = kind_of_type(type);
    if (is_string_kind(value.kind)) value.text = utf8_of_units(units);
    return value;
}

}  // namespace

// Scans the whole hive, and each later match replaces found, so the last matching line decides,
// even when its data cannot be read. Each section header turns in_key on or off, and a header that
// cannot be read turns it off.
std::optional<RegistryValue> find_hive_value(std::string_view hive, std::string_view key_path,
                                             std::string_view value_name) {
    std::optional<RegistryValue> found;
    bool in_key = false;
    Lines lines(hive);
    std::string_view line;
    while (lines.next(line)) {
        std::size_t pos = 0;
        skip_blanks(line, pos);
        if (pos >= line.size()) continue;
        if (line[pos] == '[') {
            ++pos;
            std::u16string name;
            // The escaped "\\" between key names becomes a single backslash, so key_path is
            // written with single backslashes; only ASCII letters are matched without regard to
            // case.
            in_key = read_escaped(line, pos, ']', name) && ascii_equal_ignoring_case(utf8_of_units(name), key_path);
            continue;
        }
        if (!in_key) continue;
        std::u16string name;
        // '@' is the key's default value; its name stays empty, so it is found by an empty
        // value_name.
        if (line[pos] == '@') {
            ++pos;
        } else if (line[pos] == '"') {
            ++pos;
            if (!read_escaped(line, pos, '"', name)) continue;
        } else {
            continue;  // "#time=", "#link" and other notes of Wine's
        }
        if (!ascii_equal_ignoring_case(utf8_of_units(name), value_name)) continue;
        skip_blanks(line, pos);
        // A name that is not followed by '=' is not a value line and is skipped.
        if (!consume(line, pos, "=")) continue;
        skip_blanks(line, pos);
        // read_data may consume the continuation lines of hex data from lines, so scanning resumes
        // after them.
        found = read_data(line, pos, lines);
    }
    return found;
}

// Gives nothing when there is no Wine prefix or system.reg cannot be read; the file is read and
// searched again on every call.
std::optional<RegistryValue> read_machine_registry_value(std::string_view key_path, std::string_view value_name) {
    auto prefix = wine_prefix();
    if (!prefix) return std::nullopt;
    auto hive = read_file(*prefix / "system.reg");
    if (!hive) return std::nullopt;
    return find_hive_value(*hive, key_path, value_name);
}

}  // namespace vc
