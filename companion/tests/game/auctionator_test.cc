#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "game/auctionator.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

using test::TempDir;

class AuctionatorPrices : public ::testing::Test {
protected:
    // Adds an account whose Auctionator.lua holds `text`.
    void add_account(std::string const& text) {
        auto folder = dir / ("account" + std::to_string(accounts.size())) / "SavedVariables";
        test::write_file(folder / "Auctionator.lua", text);
        add_account_file(folder / "Auctionator.lua");
    }
    void add_account_file(std::optional<std::filesystem::path> auctionator_file) {
        accounts.push_back({dir / "Velmora.lua", std::move(auctionator_file)});
    }
    // The result as compact JSON, nullopt when absent.
    std::optional<std::string> prices(bool enabled = true) {
        auto result = read_auctionator_prices(accounts, enabled);
        if (!result) return std::nullopt;
        return compact_json(*result);
    }
    // The prices of one database `{R = {ref = <day 19000>, x = item}}`: the item's pairs as
    // compact JSON, or nullopt when the item is dropped.
    std::optional<std::string> item_prices(std::string const& item) {
        accounts.clear();
        add_account("AUCTIONATOR_PRICE_DATABASE = { R = { ref = { h = { [\"19000\"] = 1 } }, x = " + item + " } }\n");
        auto result = read_auctionator_prices(accounts, true);
        if (!result || !(*result)["R"].contains("x")) return std::nullopt;
        return compact_json((*result)["R"]["x"]);
    }

    TempDir dir;
    std::vector<AccountFiles> accounts;
};

TEST_F(AuctionatorPrices, KeepsTheSevenDaysEndingAtTheNewestDay) {
    // The newest day (19002) comes from another realm; the window is 18996 to 19002.
    add_account(R"(AUCTIONATOR_PRICE_DATABASE = {
  ["Realm"] = {
    fresh = { h = { ["19000"] = 100, ["18996"] = 90, ["18995"] = 80 }, m = 5 },
    stale = { h = { ["18995"] = 70 }, m = 60 },
    gone = { h = { ["18995"] = 70 } },
    onlym = { m = 7 },
  },
  B = { late = { h = { [19002] = 3 } } },
}
)");
    EXPECT_EQ(prices(), R"({"B":{"late":[[19002,3]]},)"
                        R"("Realm":{"fresh":[[18996,90],[19000,100]],"onlym":[[19002,7]],"stale":[[19002,60]]}})");
}

TEST_F(AuctionatorPrices, SettingOffReadsNothing) {
    add_account("AUCTIONATOR_PRICE_DATABASE = { R = { i = { h = { [\"19000\"] = 1 } } } }");
    EXPECT_EQ(prices(false), std::nullopt);
    EXPECT_TRUE(prices(true));
}

TEST_F(AuctionatorPrices, SkipsDoubleUnderscoreKeysAndRealmsThatAreNotTables) {
    // The "__" keys would move the window (day 19010) if they were read as realms.
    add_account(R"(AUCTIONATOR_PRICE_DATABASE = {
  __meta = { i = { h = { ["19010"] = 1 } } },
  ["__"] = { i = { h = { ["19010"] = 1 } } },
  _ = { a = { h = { ["19000"] = 2 } } },
  _x = { a = { h = { ["19000"] = 3 } } },
  text = "R",
  list = { { h = { ["19000"] = 4 } } },
}
)");
    EXPECT_EQ(prices(), R"({"_":{"a":[[19000,2]]},"_x":{"a":[[19000,3]]}})");
}

TEST_F(AuctionatorPrices, ReadsItemRecordsDaysAndPrices) {
    struct Case {
        std::string item;
        std::optional<std::string> pairs;
    };
    std::vector<Case> const cases = {
        // Records held in strings: JSON first, then Lua table text.
        {R"([[{"h":{"19000":5}}]])", "[[19000,5]]"},
        {"\"  {\\\"m\\\": 4}\\n\"", "[[19000,4]]"},
        {"\"\\u{3000}{\\\"m\\\":4}\\u{2003}\"", "[[19000,4]]"},
        {"\"{h={[18999]=6}}\"", "[[18999,6]]"},
        {"\"{m=3} trailing text\"", "[[19000,3]]"},
        {R"([[{"h":{"18999":18446744073709551615}}]])", "[[18999,9223372036854775807]]"},
        {R"([[{"m":3} x]])", std::nullopt},  // neither JSON nor a Lua table
        {"\"{5, 6}\"", std::nullopt},        // a Lua list, not a record
        {"\"[1, 2]\"", std::nullopt},
        {"\"{\\\"m\\\":4\"", std::nullopt},
        {"\"garbage\"", std::nullopt},
        {"\"\"", std::nullopt},
        {"42", std::nullopt},
        {"{ 1, 2 }", std::nullopt},
        // History and current price.
        {"{ h = { 100, 200 } }", std::nullopt},
        {"{ h = \"x\", m = 9 }", "[[19000,9]]"},
        {"{ h = {}, m = 0 }", std::nullopt},
        {"{ m = -3 }", std::nullopt},
        {"{ m = 10.5 }", "[[19000,11]]"},
        // Day keys.
        {"{ h = { [\" 18999 \"] = 5 } }", "[[18999,5]]"},
        {"{ h = { [\"\\u{A0}18999\\t\"] = 5 } }", "[[18999,5]]"},
        {"{ h = { [\"+18999\"] = 5 } }", "[[18999,5]]"},
        {"{ h = { [\"18999.0\"] = 5 } }", std::nullopt},
        {"{ h = { [18999.5] = 5 } }", std::nullopt},
        {"{ h = { [\"18999x\"] = 5 } }", std::nullopt},
        {"{ h = { [\"\"] = 5 } }", std::nullopt},
        {"{ h = { [\"+\"] = 5, [\"-\"] = 5, [\"+-18999\"] = 5 } }", std::nullopt},
        {"{ h = { [\"99999999999999999999\"] = 5 } }", std::nullopt},
        // Keys in byte order: " 18999" comes first, so "18999" replaces it.
        {"{ h = { [\"18999\"] = 1, [\" 18999\"] = 2 } }", "[[18999,1]]"},
        // Prices: above 0, rounded half away from zero, held at the largest integer.
        {"{ h = { [\"18999\"] = 0 } }", std::nullopt},
        {"{ h = { [\"18999\"] = -5 } }", std::nullopt},
        {"{ h = { [\"18999\"] = \"5\" } }", std::nullopt},
        {"{ h = { [\"18999\"] = true } }", std::nullopt},
        {"{ h = { [\"18999\"] = 10.5 } }", "[[18999,11]]"},
        {"{ h = { [\"18999\"] = 10.49 } }", "[[18999,10]]"},
        {"{ h = { [\"18999\"] = 0.5 } }", "[[18999,1]]"},
        {"{ h = { [\"18999\"] = 0.4 } }", std::nullopt},
        {"{ h = { [\"18999\"] = 1e300 } }", "[[18999,9223372036854775807]]"},
        {"{ h = { [\"18999\"] = 9223372036854775807 } }", "[[18999,9223372036854775807]]"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(item_prices(c.item), c.pairs) << c.item;
    }
}

TEST_F(AuctionatorPrices, AbsentRatherThanEmpty) {
    std::vector<std::string> const texts = {
        "",
        "OTHER = { R = { i = { h = { [\"19000\"] = 1 } } } }",
        "AUCTIONATOR_PRICE_DATABASE = { R = { i = { h = { [\"19000\"] = 1 } } }",
        "AUCTIONATOR_PRICE_DATABASE = 5",
        "AUCTIONATOR_PRICE_DATABASE = {}",
        // Current prices alone give no newest day, so nothing of the database is used.
        "AUCTIONATOR_PRICE_DATABASE = { R = { i = { m = 5 }, j = { h = { x = 1 }, m = 6 } } }",
        "AUCTIONATOR_PRICE_DATABASE = { R = { i = { h = { [\"19000\"] = 0 } } } }",
        "AUCTIONATOR_PRICE_DATABASE = { __R = { i = { h = { [\"19000\"] = 1 } } } }",
    };
    for (auto const& text : texts) {
        accounts.clear();
        add_account(text);
        EXPECT_EQ(prices(), std::nullopt) << text;
    }
    accounts.clear();
    add_account_file(std::nullopt);
    EXPECT_EQ(prices(), std::nullopt);
}

TEST_F(AuctionatorPrices, MergesAccountsInOrderEachWithItsOwnWindow) {
    add_account_file(std::nullopt);
    add_account_file(dir / "missing" / "Auctionator.lua");
    add_account_file(dir.path());  // a folder: unreadable
    add_account("AUCTIONATOR_PRICE_DATABASE = { broken = ");
    add_account(R"(AUCTIONATOR_PRICE_DATABASE = { R = { i = { h = { ["19000"] = 1, ["18999"] = 2 } } } })");
    add_account(R"(AUCTIONATOR_PRICE_DATABASE = { R = {
  i = { h = { ["19000"] = 9, ["18998"] = 8 } },
  j = { h = { ["17000"] = 3 } },
} })");
    // Its newest day is far before the others'; its own window still holds.
    add_account(R"(AUCTIONATOR_PRICE_DATABASE = { R = {
  old = { h = { ["18000"] = 4, ["17994"] = 5, ["17993"] = 6 } },
} })");
    EXPECT_EQ(prices(), R"({"R":{"i":[[18998,8],[18999,2],[19000,1]],"old":[[17994,5],[18000,4]]}})");
}

TEST_F(AuctionatorPrices, DecodesInvalidUtf8Lossily) {
    add_account("AUCTIONATOR_PRICE_DATABASE = { [\"R\xFF\"] = { i = { h = { [\"19000\"] = 1 } } } }");
    EXPECT_EQ(prices(), "{\"R\xEF\xBF\xBD\":{\"i\":[[19000,1]]}}");
}

}  // namespace
}  // namespace vc
