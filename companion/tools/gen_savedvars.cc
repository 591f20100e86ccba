// Writes a sample saved-variables file of the Velmora add-on, laid out as the game writes one:
// the global VelmoraDB with the add-on's version, its batches under ids "<unix time>-<number>"
// in rising time order, each holding records of the add-on's kinds (loot, kills, npcs,
// vendors, trainers, quests, givers, auctions, tooltips, character), and its settings; then a
// second global. The text uses what the reader has to handle: tab indent, bracketed string and
// number keys, positional fields with their "-- [n]" notes, mixed and empty tables, nesting,
// quoted strings with every kind of escape, long strings, comments and numbers of every form.
// Every value is one that lua5.4 also loads, so the benchmarks can time both on one file.
//
//   vc-gen-savedvars --size-mb MB [--seed N] --out FILE
//
// MB is the size to reach, in millions of bytes (a fraction is allowed); the file ends after
// the batch that reaches it, so it comes out a little larger. The same seed gives the same
// bytes on every machine: the random numbers and the number texts depend on nothing but the
// seed. FILE "-" writes to standard output; a file is written beside its place under a
// temporary name and renamed over it when complete, so an interrupted run leaves nothing half
// written under the name. Exit status 0 on success, 1 when the output cannot be written, 2 for
// a wrong command line.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// splitmix64: small, fast, and the same numbers everywhere (the standard distributions are not).
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    // A whole number in [low, high].
    std::int64_t between(std::int64_t low, std::int64_t high) {
        auto const span = static_cast<std::uint64_t>(high - low) + 1;
        return low + static_cast<std::int64_t>(next() % span);
    }
    std::size_t below(std::size_t count) { return static_cast<std::size_t>(next() % count); }
    bool chance(unsigned percent) { return next() % 100 < percent; }
    // A double in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    template <typename T, std::size_t N>
    T const& pick(std::array<T, N> const& from) {
        return from[below(N)];
    }
    template <typename T>
    void shuffle(std::vector<T>& items) {
        for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[below(i)]);
    }

private:
    std::uint64_t state_;
};

using Names = std::array<char const*, 8>;
constexpr Names realms = {"Tarren Mill", "Argent Dawn", "Kazzak",    "Silvermoon",
                          "Die Aldor",   "Ravencrest",  "Blackrock", "Les Sentinelles"};
constexpr Names zones = {"Elwynn Forest",   "The Barrens",  "Un'Goro Crater", "Burning Steppes",
                         "Tirisfal Glades", "Winterspring", "Feralas",        "Dun Morogh"};
constexpr Names first_names = {"Dunashhul", "Brimir",    "Quakal",    "Velurn",
                               "Shabornak", "Nakielkra", "Ielveldes", "Torvald"};
constexpr Names last_names = {"Borbri", "Nimdes", "Stonehoof", "Ashmane", "Dûrgan", "Şahin", "Мракобес", "Kessler"};
constexpr Names materials = {"Linen",     "Silk",        "Copper",      "Mithril",
                             "Mageweave", "Ornate Hide", "Heavy Shard", "Runed Iron"};
constexpr Names things = {"Cloak", "Axe", "Boots", "Ring", "Bow", "Shoulders", "Wand", "Girdle"};
constexpr Names suffixes = {"", " of the Owl",  " of the Bear", " of the Monkey", "", " of Stamina",
                            "", " of the Eagle"};
constexpr Names verbs = {"Slay", "Bring", "Escort", "Deliver", "Recover", "Speak with", "Destroy", "Investigate"};
constexpr Names creature_types = {"Humanoid", "Beast", "Elemental",  "Dragonkin",
                                  "Undead",   "Demon", "Mechanical", "Critter"};
constexpr Names npc_classes = {"normal", "elite", "rare", "rareelite", "worldboss", "normal", "normal", "elite"};
constexpr Names player_classes = {"WARRIOR", "PALADIN", "HUNTER", "ROGUE", "PRIEST", "MAGE", "WARLOCK", "DRUID"};
constexpr Names races = {"Human", "Orc", "Dwarf", "NightElf", "Troll", "Gnome", "Tauren", "BloodElf"};
constexpr Names locales = {"enUS", "deDE", "frFR", "ruRU", "koKR", "ptBR", "esES", "zhTW"};
constexpr Names guilds = {"Knights of the Ebon Sun", "Pugs & Kisses", "<Raid> \"Night\" Shift",
                          "Ordem da Aurora",         "Ночной дозор",  "달빛 기사단",
                          "Les \\ Irréductibles",    "Tab\tTeam"};
// Item descriptions: flavour texts in several scripts and with quotes, as the tooltip scanner
// meets them.
constexpr Names flavour = {"\"Property of Stormwind.\"",       "\"Nicht zum Verzehr geeignet.\"",
                           "\"Сделано в Стальгорне.\"",        "\"Ne pas avaler.\"",
                           "\"오래된 주문서입니다.\"",         "\"Smells faintly of murloc.\"",
                           "\"Hecho a mano en Ventormenta.\"", "\"Tastes like chicken — mostly.\""};

// The text of a double that reads back as the same double, in the shortest form, with a
// point when it has neither point nor exponent, so that it stays a double.
std::string double_text(double value) {
    char buffer[32];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Writes Lua text the way the game lays out saved variables: one field a line, tab indent.
class LuaText {
public:
    explicit LuaText(std::string& out) : out_(out) {}

    void global(std::string_view name) { (out_ += name) += " = "; }
    void key(std::string_view name) {
        indent();
        out_ += '[';
        quoted(name);
        out_ += "] = ";
    }
    void key(std::int64_t number) {
        indent();
        ((out_ += '[') += std::to_string(number)) += "] = ";
    }
    void plain_key(std::string_view name) {
        indent();
        (out_ += name) += " = ";
    }
    void positional() { indent(); }
    // Ends a field; a positional one gets the game's note of its place.
    void end(std::size_t position = 0) {
        out_ += ',';
        if (position > 0) (out_ += " -- [") += std::to_string(position) += ']';
        out_ += '\n';
    }
    void open() {
        out_ += "{\n";
        ++depth_;
    }
    void close() {
        --depth_;
        indent();
        out_ += '}';
    }
    void raw(std::string_view text) { out_ += text; }
    void integer(std::int64_t value) { out_ += std::to_string(value); }
    void number(double value) { out_ += double_text(value); }
    void boolean(bool value) { out_ += value ? "true" : "false"; }
    // A double-quoted string, escaped as the game escapes: quote, backslash, line break, and
    // control bytes as decimal escapes.
    void quoted(std::string_view text) {
        out_ += '"';
        for (char c : text) {
            auto const byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                (out_ += '\\') += c;
            } else if (c == '\n') {
                out_ += "\\n";
            } else if (c == '\r') {
                out_ += "\\r";
            } else if (byte < 32 || byte == 127) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(byte));
                out_ += escape;
            } else {
                out_ += c;
            }
        }
        out_ += '"';
    }

private:
    void indent() { out_.append(depth_, '\t'); }

    std::string& out_;
    std::size_t depth_ = 0;
};

class Generator {
public:
    Generator(std::uint64_t seed, std::string& out) : random_(seed), lua_(out) {}

    // VelmoraDB up to the opening of its batches.
    void begin() {
        lua_.global("VelmoraDB");
        lua_.open();
        lua_.key("addon");
        lua_.quoted("1.4.2");
        lua_.end();
        lua_.key("batches");
        lua_.open();
    }

    // One batch of about bytes in size, give or take half.
    void batch(std::size_t bytes) {
        // The record counts below make batches of about 15 kB.
        scale_ = std::max(1.0, static_cast<double>(bytes) / 15'000 * (0.5 + random_.unit()));
        time_ += random_.between(600, 260'000);
        std::string const id = std::to_string(time_) + "-" + std::to_string(random_.between(1, 14));
        lua_.key(id);
        // The fields of a batch, in the scattered order of the game's table traversal.
        std::vector<std::pair<char const*, std::function<void()>>> parts = {
            {"realm", [this] { lua_.quoted(random_.pick(realms)); }},
            {"loot", [this] { list(records(2, 14), [this] { loot(); }); }},
            {"kills", [this] { list(records(1, 10), [this] { kill(); }); }},
            {"npcs", [this] { keyed(records(2, 8), 1000, 230'000, [this] { npc(); }); }},
            {"vendors", [this] { keyed(records(0, 3), 1000, 230'000, [this] { vendor(); }); }},
            {"quests", [this] { keyed(records(1, 6), 100, 80'000, [this] { quest(); }); }},
            {"tooltips", [this] { tooltips(); }},
            {"character", [this] { character(); }},
            // Often empty: the empty table, which reads as an empty array.
            {"auctions", [this] { list(random_.chance(50) ? 0 : records(1, 12), [this] { auction(); }); }},
        };
        if (random_.chance(50))
            parts.emplace_back("trainers", [this] { keyed(records(1, 2), 1000, 230'000, [this] { trainer(); }); });
        if (random_.chance(40))
            parts.emplace_back("givers", [this] { keyed(records(1, 4), 1000, 230'000, [this] { giver(); }); });
        random_.shuffle(parts);
        table([&] {
            for (auto const& [name, write] : parts) field(name, write);
        });
        lua_.end();
    }

    // Closes the batches and VelmoraDB, and adds the per-character global.
    void finish() {
        lua_.close();
        lua_.end();
        lua_.key("settings");
        table([this] {
            field("minimap", [this] { lua_.boolean(true); });
            field("scale", [this] { lua_.number(0.85); });
            field("channel", [this] { lua_.quoted("Guild"); });
            // Hand-edited lines: plain names as keys, a long comment, a separator of its own.
            lua_.plain_key("debug");
            lua_.boolean(false);
            lua_.raw("; --[[ set by /velmora debug ]]\n");
            lua_.plain_key("mask");
            lua_.raw("0xFF00");
            lua_.end();
        });
        lua_.end();
        lua_.close();
        lua_.raw("\nVelmoraCharDB = {\n\t[\"seen\"] = 0,\n}\n");
    }

private:
    void table(std::function<void()> const& fields) {
        lua_.open();
        fields();
        lua_.close();
    }
    void field(std::string_view name, std::function<void()> const& value) {
        lua_.key(name);
        value();
        lua_.end();
    }
    void field(std::int64_t key, std::function<void()> const& value) {
        lua_.key(key);
        value();
        lua_.end();
    }
    // A record whose fields come in shuffled order.
    void record(std::vector<std::pair<char const*, std::function<void()>>> fields) {
        random_.shuffle(fields);
        table([&] {
            for (auto const& [name, write] : fields) field(name, write);
        });
    }
    // A table of count positional values.
    void list(std::int64_t count, std::function<void()> const& value) {
        table([&] {
            for (std::int64_t i = 1; i <= count; ++i) {
                lua_.positional();
                value();
                lua_.end(static_cast<std::size_t>(i));
            }
        });
    }
    // A table of count values under distinct number keys in [low, high].
    void keyed(std::int64_t count, std::int64_t low, std::int64_t high, std::function<void()> const& value) {
        table([&] {
            std::int64_t key = low;
            for (std::int64_t i = 0; i < count; ++i) {
                key += random_.between(1, (high - low) / std::max<std::int64_t>(count, 1));
                field(key, value);
            }
        });
    }

    // How many records of a kind a batch holds: between low and high, times the batch's scale.
    std::int64_t records(std::int64_t low, std::int64_t high) {
        return random_.between(std::llround(static_cast<double>(low) * scale_),
                               std::llround(static_cast<double>(high) * scale_));
    }

    std::string item_name() {
        return std::string(random_.pick(materials)) + " " + random_.pick(things) + random_.pick(suffixes);
    }
    std::string person() { return std::string(random_.pick(first_names)) + " " + random_.pick(last_names); }
    std::int64_t moment() { return time_ + random_.between(0, 3600); }
    // A map coordinate: mostly four decimals, sometimes the whole double, or an exponent.
    void coordinate() {
        double const value = random_.unit();
        if (random_.chance(70)) {
            lua_.number(std::round(value * 10'000) / 10'000);
        } else if (random_.chance(90)) {
            lua_.number(value);
        } else {
            char text[32];
            std::snprintf(text, sizeof text, "%.3e", value / 1000);
            lua_.raw(text);
        }
    }
    void integers(std::int64_t count, std::int64_t low, std::int64_t high) {
        list(count, [&] { lua_.integer(random_.between(low, high)); });
    }

    void loot() {
        record({
            {"item", [this] { lua_.integer(random_.between(1, 230'000)); }},
            {"n", [this] { lua_.integer(random_.between(1, 20)); }},
            {"name", [this] { lua_.quoted(item_name()); }},
            {"t", [this] { lua_.integer(moment()); }},
            {"src",
             [this] {
                 record({{"kind", [this] { lua_.quoted(random_.chance(80) ? "npc" : "object"); }},
                         {"id", [this] { lua_.integer(random_.between(1, 230'000)); }}});
             }},
            // The chat link: the game's colour and hyperlink escapes are plain bars.
            {"link",
             [this] {
                 lua_.quoted("|cff1eff00|Hitem:" + std::to_string(random_.between(1, 230'000)) +
                             "::::::::" + std::to_string(random_.between(1, 80)) + ":::::|h[" + item_name() + "]|h|r");
             }},
        });
    }
    void kill() {
        record({
            {"npc", [this] { lua_.integer(random_.between(1, 230'000)); }},
            {"zone", [this] { lua_.quoted(random_.pick(zones)); }},
            {"t", [this] { lua_.integer(moment()); }},
            {"party", [this] { lua_.integer(random_.between(1, 5)); }},
            {"xp", [this] { lua_.integer(random_.chance(80) ? random_.between(0, 9000) : -random_.between(1, 50)); }},
        });
    }
    void npc() {
        std::int64_t const level = random_.between(1, 80);
        record({
            {"name", [this] { lua_.quoted(person()); }},
            {"type", [this] { lua_.quoted(random_.pick(creature_types)); }},
            {"class", [this] { lua_.quoted(random_.pick(npc_classes)); }},
            {"hp", [this] { lua_.integer(random_.between(40, 3'000'000)); }},
            {"model", [this] { lua_.integer(random_.between(100, 120'000)); }},
            {"faction", [this] { lua_.integer(random_.between(1, 2600)); }},
            {"react", [this] { lua_.integer(random_.between(1, 8)); }},
            // Flags as the add-on dumps them, in hexadecimal.
            {"flags",
             [this] {
                 char text[24];
                 std::snprintf(text, sizeof text, "0x%08llX",
                               static_cast<unsigned long long>(random_.next() & 0x7fffffff));
                 lua_.raw(text);
             }},
            {"lvl", [&] { integers(2, level, level + random_.between(0, 2)); }},
            {"spawns",
             [this] {
                 list(random_.between(1, 5), [this] {
                     record({{"x", [this] { coordinate(); }},
                             {"y", [this] { coordinate(); }},
                             {"map", [this] { lua_.integer(random_.between(1, 2300)); }},
                             {"t", [this] { lua_.integer(moment()); }}});
                 });
             }},
            {"gossip",
             [this] {
                 list(random_.between(0, 3),
                      [this] { lua_.quoted(std::string(random_.pick(verbs)) + " " + random_.pick(zones)); });
             }},
        });
    }
    void vendor() {
        record({
            {"name", [this] { lua_.quoted(person()); }},
            {"items",
             [this] {
                 list(random_.between(3, 16), [this] {
                     record({{"item", [this] { lua_.integer(random_.between(1, 230'000)); }},
                             {"price", [this] { lua_.integer(random_.between(1, 5'000'000)); }},
                             // -1: unlimited stock.
                             {"stock", [this] { lua_.integer(random_.chance(70) ? -1 : random_.between(1, 20)); }}});
                 });
             }},
            {"repair", [this] { lua_.boolean(random_.chance(30)); }},
        });
    }
    void trainer() {
        record({
            {"name", [this] { lua_.quoted(person()); }},
            {"spells",
             [this] {
                 keyed(random_.between(2, 10), 100, 400'000, [this] {
                     record({{"cost", [this] { lua_.integer(random_.between(10, 2'000'000)); }},
                             {"level", [this] { lua_.integer(random_.between(1, 80)); }},
                             {"skill", [this] { lua_.integer(random_.chance(50) ? 0 : random_.between(1, 450)); }}});
                 });
             }},
        });
    }
    void quest() {
        record({
            {"title", [this] { lua_.quoted(std::string(random_.pick(verbs)) + " the " + item_name()); }},
            {"level", [this] { lua_.integer(random_.between(1, 80)); }},
            {"giver", [this] { lua_.integer(random_.between(1, 230'000)); }},
            {"text", [this] { quest_text(); }},
            {"rewards", [this] { integers(random_.between(0, 4), 1, 230'000); }},
            {"xp", [this] { lua_.integer(random_.between(50, 40'000)); }},
            // Money in copper; now and then written the way %.14g writes a large double.
            {"money",
             [this] {
                 if (random_.chance(90)) {
                     lua_.integer(random_.between(0, 500'000));
                 } else {
                     lua_.raw(std::to_string(random_.between(1, 9)) + "e+0" + std::to_string(random_.between(5, 9)));
                 }
             }},
        });
    }
    // Quest text: line breaks, quotes, the game's $N and $C tokens, text in other scripts, and
    // now and then a long string or escapes spelled out as the reader must decode them.
    void quest_text() {
        std::string text = "Greetings, $N. The " + std::string(random_.pick(zones)) +
                           " has grown dangerous of late.\n\n" + random_.pick(verbs) + " " +
                           std::to_string(random_.between(2, 20)) + " [" + item_name() + "] and return to me.";
        if (random_.chance(40)) text += "\n\nThey call him \"" + person() + "\", but I just call him trouble.";
        if (random_.chance(20)) text += "\n\nТы справишься, $C. Я в тебя верю.";
        unsigned const form = static_cast<unsigned>(random_.below(10));
        if (form == 0) {
            // A long string keeps its line breaks raw; the line break after the opener is dropped.
            lua_.raw("[==[\n" + text + "\nSee the ]] mark on your map.]==]");
        } else if (form == 1) {
            // Escapes of every other kind: hexadecimal, decimal bytes that form UTF-8, a code
            // point, a byte that is not UTF-8, a tab, a line continuation with \z, and single
            // quotes around the whole.
            lua_.raw(
                "'Reward: \\x41 \\226\\128\\148 \\u{2694}\\u{FE0F} \\200 \\tcoins. \\z\n"
                "\t\tIt\\'s \"yours\".'");
        } else {
            lua_.quoted(text);
        }
    }
    void giver() {
        record({
            {"name", [this] { lua_.quoted(person()); }},
            {"quests", [this] { integers(random_.between(1, 5), 100, 80'000); }},
            {"zone", [this] { lua_.quoted(random_.pick(zones)); }},
        });
    }
    void auction() {
        record({
            {"item", [this] { lua_.integer(random_.between(1, 230'000)); }},
            {"count", [this] { lua_.integer(random_.between(1, 200)); }},
            {"bid", [this] { lua_.integer(random_.between(1, 90'000'000)); }},
            {"buyout", [this] { lua_.integer(random_.between(1, 900'000'000'000)); }},
            {"t", [this] { lua_.integer(moment()); }},
        });
    }
    void tooltips() {
        table([this] {
            for (std::int64_t n = records(2, 9); n > 0; --n) {
                field("item:" + std::to_string(random_.between(1, 230'000)), [this] {
                    record({
                        {"icon",
                         [this] {
                             lua_.quoted("Interface\\Icons\\INV_" + std::string(random_.pick(materials)).substr(0, 4) +
                                         "_" + std::to_string(random_.between(1, 40)));
                         }},
                        {"quality", [this] { lua_.integer(random_.between(0, 5)); }},
                        {"lines",
                         [this] {
                             list(random_.between(2, 9), [this] {
                                 switch (random_.below(4)) {
                                     case 0: lua_.quoted(random_.pick(flavour)); break;
                                     case 1:
                                         lua_.quoted("Use: Restores " + std::to_string(random_.between(50, 9000)) +
                                                     " health over 30 sec.\nMust remain seated while eating.");
                                         break;
                                     case 2:
                                         lua_.quoted("+" + std::to_string(random_.between(1, 40)) + " Stamina");
                                         break;
                                     default:
                                         lua_.quoted("Durability " + std::to_string(random_.between(1, 120)) +
                                                     " / 120");
                                 }
                             });
                         }},
                        {"sell", [this] { lua_.integer(random_.between(0, 400'000)); }},
                    });
                });
            }
        });
    }
    void character() {
        record({
            {"name", [this] { lua_.quoted(random_.pick(first_names)); }},
            {"realm", [this] { lua_.quoted(random_.pick(realms)); }},
            {"class", [this] { lua_.quoted(random_.pick(player_classes)); }},
            {"race", [this] { lua_.quoted(random_.pick(races)); }},
            {"faction", [this] { lua_.quoted(random_.chance(50) ? "Alliance" : "Horde"); }},
            {"locale", [this] { lua_.quoted(random_.pick(locales)); }},
            {"guild", [this] { lua_.quoted(random_.pick(guilds)); }},
            {"level", [this] { lua_.integer(random_.between(1, 80)); }},
            {"money", [this] { lua_.integer(random_.between(0, 999'999'999)); }},
            {"played", [this] { lua_.integer(random_.between(60, 9'000'000)); }},
            // A double, sometimes a whole one (written with its point) or a negative one.
            {"honor",
             [this] {
                 double const value = random_.unit() * 1000;
                 lua_.number(random_.chance(10) ? std::floor(value) + 0.0 : random_.chance(5) ? -value : value);
             }},
            // A counter past the signed 64-bit range, which the reader takes as a double.
            {"guid", [this] { lua_.raw("1844674407370955" + std::to_string(random_.between(2000, 9999))); }},
            {"talents", [this] { integers(random_.between(8, 25), 0, 5); }},
            // Equipment slots: the game leaves out empty ones, so the keys have gaps.
            {"gear",
             [this] {
                 table([this] {
                     for (std::int64_t slot = 1; slot <= 19; ++slot) {
                         if (random_.chance(15)) continue;
                         field(slot, [this] {
                             lua_.quoted("item:" + std::to_string(random_.between(1, 230'000)) +
                                         "::::::::" + std::to_string(random_.between(1, 80)) + ":::::::::");
                         });
                     }
                 });
             }},
        });
    }

    Random random_;
    LuaText lua_;
    std::int64_t time_ = 1'702'659'776;
    double scale_ = 1;
};

int usage() {
    std::fprintf(stderr, "usage: vc-gen-savedvars --size-mb MB [--seed N] --out FILE\n");
    return 2;
}

// Writes all the bytes to the descriptor; false with errno set when that fails.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t const n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double megabytes = -1;
    std::uint64_t seed = 1;
    std::string out_path;
    for (int i = 1; i < argc; ++i) {
        std::string_view const option = argv[i];
        if (i + 1 >= argc) return usage();
        char const* value = argv[++i];
        char* end = nullptr;
        errno = 0;
        if (option == "--size-mb") {
            megabytes = std::strtod(value, &end);
            if (end == value || *end || errno || !(megabytes > 0) || megabytes > 100'000) return usage();
        } else if (option == "--seed") {
            seed = std::strtoull(value, &end, 10);
            if (end == value || *end || errno || *value == '-') return usage();
        } else if (option == "--out") {
            out_path = value;
        } else {
            return usage();
        }
    }
    if (megabytes < 0 || out_path.empty()) return usage();
    auto const target = static_cast<std::size_t>(megabytes * 1e6);

    bool const to_stdout = out_path == "-";
    std::string const temp_path = out_path + ".tmp-" + std::to_string(::getpid());
    int const fd =
        to_stdout ? STDOUT_FILENO : ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool open = fd >= 0;
    auto fail = [&](char const* what) {
        std::fprintf(stderr, "vc-gen-savedvars: cannot %s %s: %s\n", what,
                     to_stdout ? "standard output" : out_path.c_str(), std::strerror(errno));
        if (!to_stdout) {
            if (open) ::close(fd);
            ::unlink(temp_path.c_str());
        }
        return 1;
    };
    if (fd < 0) return fail("create");

    // Batches of an eighth of the file, within 16 kB and 256 kB, written out a few MB at a
    // time; the closing text is about 300 bytes.
    std::size_t const batch_bytes = std::clamp<std::size_t>(target / 8, 16'000, 256'000);
    std::string text;
    std::size_t written = 0;
    Generator generator(seed, text);
    generator.begin();
    while (written + text.size() + 300 < target) {
        generator.batch(batch_bytes);
        if (text.size() >= (4u << 20)) {
            if (!write_all(fd, text)) return fail("write");
            written += text.size();
            text.clear();
        }
    }
    generator.finish();
    if (!write_all(fd, text)) return fail("write");
    if (!to_stdout) {
        if (::fsync(fd) != 0) return fail("write");
        open = false;
        if (::close(fd) != 0) return fail("write");
        if (::rename(temp_path.c_str(), out_path.c_str()) != 0) return fail("rename the output to");
    }
    return 0;
}
