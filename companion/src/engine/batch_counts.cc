// Records per kind of one batch, read from its compact text.

#include <algorithm>
#include <array>

#include "engine/batch_counts.h"

namespace vc {
namespace {

constexpr std::array<std::string_view, 11> kKinds = {
    "loot",   "kills",    "npcs",     "vendors",   "trainers",    "quests",
    "givers", "auctions", "tooltips", "character", "auctionator",
};

bool is_kind(std::string_view key) {
    return std::find(kKinds.begin(), kKinds.end(), key) != kKinds.end();
}

// A reader over one compact JSON text as the program's writer makes it (no white space, keys
// in order), just deep enough to count: nlohmann's SAX parser would do the same work at a
// fraction of the speed, since it decodes every string and number on the way. Every method
// fails (false) at the end of the text or on a byte that cannot stand there.
class CompactScanner {
public:
    explicit CompactScanner(std::string_view text) : text_(text) {}

    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool take(char c) {
        if (!at(c)) return false;
        ++pos_;
        return true;
    }
    bool done() const { return pos_ == text_.size(); }

    // A string at the position; `raw` gets its bytes between the quotes, escapes unread
    // (a kind name never holds one).
    bool string(std::string_view& raw) {
        if (!take('"')) return false;
        std::size_t start = pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '"') {
                raw = text_.substr(start, pos_ - start);
                ++pos_;
                return true;
            }
            pos_ += c == '\\' ? 2 : 1;
        }
        return false;
    }

    // Skips one value of any kind; `elements` gets the number of elements or members when it
    // is an array or an object.
    bool value(std::uint64_t* elements = nullptr) {
        if (pos_ >= text_.size()) return false;
        char open = text_[pos_];
        if (open == '"') {
            std::string_view ignored;
            return string(ignored);
        }
        if (open != '{' && open != '[') {
            // null, true, false or a number: up to the next separator.
            std::size_t start = pos_;
            while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']') ++pos_;
            return pos_ > start;
        }
        char close = open == '{' ? '}' : ']';
        ++pos_;
        std::uint64_t n = 0;
        if (!take(close)) {
            do {
                std::string_view key;
                if (open == '{' && !(string(key) && take(':'))) return false;
                if (!value()) return false;
                ++n;
            } while (take(','));
            if (!take(close)) return false;
        }
        if (elements) *elements = n;
        return true;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::map<std::string, std::uint64_t> count_categories_in_text(std::string_view batch) {
    std::map<std::string, std::uint64_t> counts;
    CompactScanner scan(batch);
    if (!scan.take('{')) return counts;
    if (!scan.take('}')) {
        do {
            std::string_view key;
            if (!scan.string(key) || !scan.take(':')) return {};
            bool kind = is_kind(key);
            bool null = scan.at('n');
            std::uint64_t n = 1;
            if (!scan.value(&n)) return {};
            if (kind && !null && n > 0) counts[std::string(key)] = n;
        } while (scan.take(','));
        if (!scan.take('}')) return {};
    }
    return scan.done() ? counts : std::map<std::string, std::uint64_t>{};
}

}  // namespace vc
