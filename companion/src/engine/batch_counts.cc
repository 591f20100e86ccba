// Records per kind of one batch, from its value tree or from its compact text.

#include <algorithm>
#include <array>
#include <exception>

#include "engine/intake.h"

namespace vc {
namespace {

constexpr std::array<std::string_view, 11> kKinds = {
    "loot", "kills", "npcs", "vendors", "trainers", "quests", "givers", "auctions", "tooltips", "character", "auctionator",
};

bool is_kind(std::string_view key) {
    return std::find(kKinds.begin(), kKinds.end(), key) != kKinds.end();
}

// Follows the parse of one batch text: at depth 1 it notes which kind each member is, at
// depth 2 it counts the elements or members of that kind's container.
class KindCounter : public nlohmann::json_sax<Json> {
public:
    std::map<std::string, std::uint64_t> counts;
    bool top_is_object = false;

    bool null() override { return value(false); }
    bool boolean(bool) override { return value(true); }
    bool number_integer(number_integer_t) override { return value(true); }
    bool number_unsigned(number_unsigned_t) override { return value(true); }
    bool number_float(number_float_t, string_t const&) override { return value(true); }
    bool string(string_t&) override { return value(true); }
    bool binary(binary_t&) override { return value(true); }

    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        if (depth_ == 1) kind_ = is_kind(key) ? key : std::string();
        return true;
    }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) override {
        counts.clear();
        return false;
    }

private:
    // A scalar value; `counts` says whether it counts as one record where it stands for a kind.
    bool value(bool counts_one) {
        if (depth_ == 1 && counts_one && !kind_.empty()) counts[kind_] = 1;
        if (depth_ == 2 && !kind_.empty()) ++elements_;
        return true;
    }
    bool open() {
        if (depth_ == 0) top_is_object = true;
        if (depth_ == 1) elements_ = 0;
        if (depth_ == 2 && !kind_.empty()) ++elements_;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        if (depth_ == 1 && !kind_.empty() && elements_ > 0) counts[kind_] = elements_;
        return true;
    }

    std::size_t depth_ = 0;
    std::string kind_;  // the kind of the depth-1 member being read, empty for other keys
    std::uint64_t elements_ = 0;
};

}  // namespace

std::map<std::string, std::uint64_t> count_categories(Json const& batch) {
    std::map<std::string, std::uint64_t> counts;
    if (!batch.is_object()) return counts;
    for (std::string_view kind : kKinds) {
        auto found = batch.find(kind);
        if (found == batch.end() || found->is_null()) continue;
        std::uint64_t n = found->is_structured() ? found->size() : 1;
        if (n > 0) counts.emplace(kind, n);
    }
    return counts;
}

std::map<std::string, std::uint64_t> count_categories_in_text(std::string_view batch) {
    try {
        KindCounter counter;
        if (!Json::sax_parse(batch, &counter, Json::input_format_t::json, true, false)) return {};
        // A top-level array has no kinds, yet its first depth-1 values may have looked like one.
        if (!counter.top_is_object) return {};
        return std::move(counter.counts);
    } catch (std::exception const&) {
        return {};
    }
}

}  // namespace vc
