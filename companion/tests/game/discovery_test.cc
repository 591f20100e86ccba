/*
 * Tests of finding the game and what is in it. They cover the game folder taken from the
 * configured path, the Wine registry or the default folders; the flavor folders found in it and
 * their order; what each flavor's marker file, toc files and Pack.lua give; the accounts'
 * saved-variables files; and which flavor counts as current. The Discovery fixture gives each test
 * its own Wine prefix and home inside a temporary folder. Tests that need no prefix make a TempDir
 * of their own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game/discovery.h"
#include "game/flavor.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::TempDir;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using namespace std::string_literals;

// Makes the folder and any missing parents; a folder already there is left alone, and a failure
// throws.
void make_dirs(fs::path const& path) {
    fs::create_directories(path);
}

// The names in list order, so that a whole list can be matched with ElementsAre.
std::vector<std::string> names_of(std::vector<Flavor> const& flavors) {
    std::vector<std::string> names;
    for (auto const& flavor : flavors) names.push_back(flavor.name);
    return names;
}

// A machine of its own for each test: a Wine prefix whose drive C is its drive_c folder, and
// whose registry holds the game's install key once `install_path` is called.
class Discovery : public ::testing::Test {
protected:
    // The c: link is relative, so it resolves from dosdevices to this prefix's drive_c wherever
    // the temporary folder lies.
    Discovery() {
        make_dirs(prefix / "drive_c");
        make_dirs(prefix / "dosdevices");
        fs::create_symlink("../drive_c", prefix / "dosdevices/c:");
    }

    // `data` is the text after "=" exactly as it stands in a hive: a quoted string, str(2):,
    // hex(7): or dword:. Each call rewrites the whole file, so an earlier value is gone.
    void install_path(std::string const& data) {
        write_file(prefix / "system.reg",
                   "WINE REGISTRY Version 2\n\n"
                   "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\World of Warcraft] 1700000000\n"
                   "#time=1da0000000000000\n\"InstallPath\"=" +
                       data + "\n");
    }

    // The path through the c: link is the form find_game_dir gives back, so expected results are
    // built with this rather than with drive_c itself.
    fs::path drive_c(fs::path const& rel) const { return prefix / "dosdevices/c:" / rel; }

    TempDir tmp;
    // Members are built in declaration order, so tmp exists before prefix is taken from it and
    // before the guards are pointed into it.
    fs::path const prefix = tmp / "prefix";
    // With WINEPREFIX and HOME set into tmp, the lookups see only this prefix and no folders of
    // the machine running the test.
    EnvGuard wine{"WINEPREFIX", prefix.string()};
    EnvGuard home{"HOME", (tmp / "home").string()};
};

// The first field is the configured folder, the second the flavor setting. The configured folder
// is used only when it is an existing directory; a regular file or a missing path falls back to
// the registry's install path.
TEST_F(Discovery, ConfiguredFolderWinsOnlyWhenItIsADirectory) {
    make_dirs(drive_c("Games/WoW"));
    install_path(R"("C:\\Games\\WoW")");
    make_dirs(tmp / "chosen");
    write_file(tmp / "a file", "x");

    EXPECT_EQ(find_game_dir({tmp / "chosen", std::nullopt}), tmp / "chosen");
    for (fs::path configured : {tmp / "a file", tmp / "gone"}) {
        EXPECT_EQ(find_game_dir({configured, std::nullopt}), drive_c("Games/WoW")) << configured;
    }
    EXPECT_EQ(find_game_dir({}), drive_c("Games/WoW"));
}

// Each form names the _retail_ folder: trailing separators of either kind or several, a str(2)
// value, or a hex(7) multi-string. Every form must give the folder above it.
TEST_F(Discovery, InstallPathNamingAFlavorGivesTheFolderAboveIt) {
    make_dirs(drive_c("Games/WoW/_retail_/WTF"));
    for (std::string data : {R"("C:\\Games\\WoW\\_retail_\\")", R"("C:\\Games\\WoW\\_retail_/")",
                             R"("C:\\Games\\WoW\\_retail_\\\\//")", R"(str(2):"C:\\Games\\WoW\\_retail_")",
                             "hex(7):43,00,3a,00,5c,00,47,00,61,00,6d,00,65,00,73,00,5c,00,57,00,6f,00,"
                             "57,00,5c,00,5f,00,72,00,5f,00,00,00,00,00"}) {
        install_path(data);
        EXPECT_EQ(find_game_dir({}), drive_c("Games/WoW")) << data;
    }
}

// Traced: with only D: holding the folder, D:\World of Warcraft is taken; once C:\Program Files
// has one, it wins over D:; with no system.reg at all and C:\Program Files (x86) added, that one
// wins. The order is therefore (x86), then Program Files, then D:.
TEST_F(Discovery, DefaultFoldersAreTriedInOrderWhenTheRegistryGivesNothing) {
    make_dirs(tmp / "drive_d/World of Warcraft");
    fs::create_symlink(tmp / "drive_d", prefix / "dosdevices/d:");
    install_path("dword:00000001");  // a number is no folder
    EXPECT_EQ(find_game_dir({}), prefix / "dosdevices/d:/World of Warcraft");

    install_path(R"("C:\\Missing")");
    make_dirs(drive_c("Program Files/World of Warcraft"));
    EXPECT_EQ(find_game_dir({}), drive_c("Program Files/World of Warcraft"));

    fs::remove(prefix / "system.reg");
    make_dirs(drive_c("Program Files (x86)/World of Warcraft"));
    EXPECT_EQ(find_game_dir({}), drive_c("Program Files (x86)/World of Warcraft"));
}

// find_game clears a game_dir, flavors and accounts filled before, once no game folder is found;
// with no flavors left, current_install gives nullptr whatever the setting.
TEST_F(Discovery, NoGameFolderLeavesEverythingEmpty) {
    GameFiles game;
    game.game_dir = tmp.path();
    game.flavors.push_back(read_flavor("_old_", tmp.path()));
    game.account_files.push_back(AccountFiles{tmp / "x.lua", std::nullopt});
    find_game(game, {tmp / "gone", "_old_"});
    EXPECT_FALSE(game.game_dir);
    EXPECT_TRUE(game.flavors.empty());
    EXPECT_TRUE(game.account_files.empty());
    EXPECT_EQ(current_install(game, {}), nullptr);
}

// Traced: NULs and trailing separators are trimmed; a last part that is a flavor name is dropped,
// keeping a root such as "C:\" or "/". A bare "_retail_" leaves nothing, so it gives nullopt. "__"
// is no flavor name and stays. Multi-string parts are joined by a newline, %ProgramFiles% is not
// expanded, and number, binary and other kinds give nullopt.
TEST(InstallPathCandidate, CleansTheValueAndStepsOutOfAFlavor) {
    using K = RegistryKind;
    struct Case {
        RegistryKind kind;
        std::string text;
        std::optional<std::string> candidate;
    };
    Case const cases[] = {
        {K::string, "C:\\WoW\\", "C:\\WoW"},
        {K::string, "C:\\WoW\0\0"s, "C:\\WoW"},
        {K::string, "C:\\WoW\\_classic_era_/\\\0"s, "C:\\WoW"},
        {K::string, "C:\\WoW\\__", "C:\\WoW\\__"},
        {K::string, "C:\\WoW\\___", "C:\\WoW"},
        {K::string, "C:\\_retail_", "C:\\"},
        {K::string, "/home/me/wow/_retail_/", "/home/me/wow"},
        {K::string, "/_retail_", "/"},
        {K::string, "_retail_", std::nullopt},
        {K::expandable_string, "%ProgramFiles%\\WoW", "%ProgramFiles%\\WoW"},
        {K::multi_string, "C:\\A\0C:\\B\0\0"s, "C:\\A\nC:\\B"},
        {K::multi_string, "C:\\WoW\\_retail_\0\0"s, "C:\\WoW"},
        {K::number, "", std::nullopt},
        {K::binary, "C:\\WoW", std::nullopt},
        {K::other, "C:\\WoW", std::nullopt},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(install_path_candidate({c.kind, c.text}), c.candidate) << c.text;
    }
}

// A flavor name is at least three bytes with '_' first and last; any byte may stand between, even
// one that is not UTF-8. A leading space already fails.
TEST(FlavorName, NeedsThreeBytesBetweenUnderscores) {
    for (std::string_view yes : {"___", "_retail_", "_\xFF_"}) EXPECT_TRUE(is_flavor_name(yes)) << yes;
    for (std::string_view no : {"", "_", "__", "_retail", "retail_", " _x_"}) {
        EXPECT_FALSE(is_flavor_name(no)) << no;
    }
}

// A game folder whose own name is a flavor name is taken as the only flavor, even with a flavor
// folder inside it, and its path is kept as given, trailing slash included.
TEST(Flavors, AGameFolderThatIsAFlavorIsTheOnlyOne) {
    TempDir tmp;
    make_dirs(tmp / "_retail_/WTF");
    make_dirs(tmp / "_retail_/_ptr_/WTF");
    auto flavors = find_flavors(tmp / "_retail_/");
    ASSERT_THAT(names_of(flavors), ElementsAre("_retail_"));
    EXPECT_EQ(flavors[0].path, tmp / "_retail_/");
}

// Interface without AddOns does not make _junk_ a flavor, and Cache is no flavor name, so the game
// folder's own WTF makes it the flavor. Once _ptr_ has Interface/AddOns, _ptr_ alone is listed.
TEST(Flavors, AGameFolderWithItsOwnWtfAndNoFlavorInsideIsTheFlavor) {
    TempDir tmp;
    fs::path const game = tmp / "World of Warcraft";
    make_dirs(game / "WTF");
    make_dirs(game / "_junk_/Interface");  // neither AddOns nor WTF
    make_dirs(game / "Cache/WTF");         // not a flavor name
    auto flavors = find_flavors(game);
    ASSERT_THAT(names_of(flavors), ElementsAre("World of Warcraft"));
    EXPECT_EQ(flavors[0].path, game);

    make_dirs(game / "_ptr_/Interface/AddOns");
    EXPECT_THAT(names_of(find_flavors(game)), ElementsAre("_ptr_"));

    // A game folder name that is not UTF-8 gives an empty flavor name, while flavor folders below
    // are decoded lossily, as the next test shows.
    fs::path const odd = tmp / "game\xFF";
    make_dirs(odd / "WTF");
    EXPECT_THAT(names_of(find_flavors(odd)), ElementsAre(""));
}

// A flavor folder needs WTF or Interface/AddOns; _empty_, a file and "__" are left out. Traced
// byte order: '_' (0x5F) comes before 'c' and 'r', so "___" leads, and the replacement character
// (0xEF) comes after "_retail_".
TEST(Flavors, ListsFlavorFoldersInByteOrderWithPreferredFirst) {
    TempDir tmp;
    make_dirs(tmp / "_retail_/WTF");
    make_dirs(tmp / "_classic_/WTF");
    make_dirs(tmp / "___/Interface/AddOns");
    make_dirs(tmp / "__/WTF");
    make_dirs(tmp / "_empty_");
    write_file(tmp / "_file_", "");
    make_dirs(tmp / "_\xFF_/WTF");
    EXPECT_THAT(names_of(find_flavors(tmp.path())), ElementsAre("___", "_classic_", "_retail_", "_\xEF\xBF\xBD_"));

    // The marker makes _retail_ preferred, which moves it ahead of all others; the rest keep byte
    // order. A missing folder gives no flavors.
    write_file(tmp / "_retail_/.flavor.info", "Velmora\n");
    EXPECT_THAT(names_of(find_flavors(tmp.path())), ElementsAre("_retail_", "___", "_classic_", "_\xEF\xBF\xBD_"));
    EXPECT_TRUE(find_flavors(tmp / "missing").empty());
}

// Traced: preferred "_a" comes before preferred "_z_"; among the others "_a_" comes before "_ab_"
// because '_' (0x5F) is below 'b', and 0xC3 sorts last. The two "_b_" keep their input order, 1
// then 5, since the sort is stable. "_a" is sorted although it is no flavor name.
TEST(Flavors, SortIsStableByPreferenceThenNameBytes) {
    std::vector<Flavor> flavors;
    for (auto [name, preferred, path] : {std::tuple{"_b_", false, "1"},
                                         {"_\xC3\xA9_", false, "2"},
                                         {"_z_", true, "3"},
                                         {"_a_", false, "4"},
                                         {"_b_", false, "5"},
                                         {"_a", true, "6"},
                                         {"_ab_", false, "7"}}) {
        Flavor flavor;
        flavor.name = name;
        flavor.preferred = preferred;
        flavor.path = path;
        flavors.push_back(flavor);
    }
    sort_flavors(flavors);
    std::vector<std::string> order;
    for (auto const& flavor : flavors) order.push_back(flavor.path.string());
    EXPECT_THAT(order, ElementsAre("6", "3", "4", "7", "1", "5", "2"));
}

// A marker containing classic_beta or velmora in any case makes a flavor preferred, anywhere in
// the text; "classic beta" with a space does not. With no marker, only the lower-case name
// _velmora_ is preferred.
TEST(ReadFlavor, PreferredByTheMarkerInAnyCaseOrByTheLowerCaseName) {
    struct Case {
        std::string name;
        std::optional<std::string> marker;
        bool preferred;
    };
    Case const cases[] = {
        {"_retail_", "CLASSIC_BETA", true},  {"_retail_", "product: Classic_Beta\r\n", true},
        {"_retail_", "VelMora", true},       {"_retail_", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 CLASSIC_BETA", true},
        {"_retail_", "classic beta", false}, {"_retail_", "\xFFvelmora", false},  // not UTF-8: read as empty
        {"_retail_", std::nullopt, false},   {"_velmora_", std::nullopt, true},
        {"_Velmora_", std::nullopt, false},  {"_classic_beta_", std::nullopt, false},
    };
    // Each case gets its own numbered folder, so a marker from an earlier case is never seen.
    TempDir tmp;
    int n = 0;
    for (auto const& c : cases) {
        fs::path const folder = tmp / std::to_string(n++) / c.name;
        make_dirs(folder / "WTF");
        if (c.marker) write_file(folder / ".flavor.info", *c.marker);
        Flavor flavor = read_flavor(c.name, folder);
        EXPECT_EQ(flavor.preferred, c.preferred) << c.name << " " << c.marker.value_or("(none)");
        EXPECT_EQ(flavor.name, c.name);
        EXPECT_EQ(flavor.path, folder);
    }
}

// ".toc", ".TOC" and ".toc.txt" are not toc files. An empty version line gives "" and ends the
// search, so Velmora_Vanilla.toc is not used. A toc that is not UTF-8 is skipped for the next one.
TEST(ReadFlavor, AddonVersionComesFromTheFirstTocFileWithAVersionLine) {
    struct Case {
        char const* label;
        std::vector<std::pair<std::string, std::string>> files;  // in the add-on folder
        std::optional<std::string> version;
    };
    Case const cases[] = {
        {"indented, CR LF", {{"Velmora.toc", "## Title: Velmora\r\n  ## Version: 1.2.3  \r\n"}}, "1.2.3"},
        {"empty version line",
         {{"Velmora.toc", "## Version:\r\n## Version: 2\n"}, {"Velmora_Vanilla.toc", "## Version: 3\n"}},
         ""},
        {"another toc file",
         {{"Velmora.toc", "## Title: Velmora\n"},
          {"Velmora_Mainline.toc", "## Version: 4.0\n"},
          {".toc", "## Version: hidden\n"},
          {"Velmora.TOC", "## Version: upper\n"},
          {"Velmora.toc.txt", "## Version: text\n"}},
         "4.0"},
        {"main toc not UTF-8", {{"Velmora.toc", "## Version: 1\xFF\n"}, {"Other.toc", "## Version: 5\n"}}, "5"},
        {"no toc file", {{"Velmora.lua", "## Version: 6\n"}}, std::nullopt},
    };
    TempDir tmp;
    int n = 0;
    for (auto const& c : cases) {
        fs::path const folder = tmp / std::to_string(n++) / "_retail_";
        // Writing any file under addon_dir creates the add-on folder, which is why every case
        // counts as installed, even with no toc file.
        for (auto const& [name, text] : c.files) write_file(addon_dir(folder) / name, text);
        Flavor flavor = read_flavor("_retail_", folder);
        EXPECT_TRUE(flavor.addon_installed) << c.label;
        EXPECT_EQ(flavor.addon_version, c.version) << c.label;
        EXPECT_FALSE(flavor.pack_version) << c.label;
    }
}

// Pack.lua's version is read with the bracketed key; a value that is not UTF-8 gives no pack
// version.
TEST(ReadFlavor, PackVersionAndTheAbsentAddon) {
    TempDir tmp;
    fs::path const flavor_dir = tmp / "_retail_";
    write_file(addon_dir(flavor_dir) / "Data/Pack.lua", "VelmoraPack = {\n  [\"version\"] = \"2024.06.01\",\n}\n");
    EXPECT_EQ(read_flavor("_retail_", flavor_dir).pack_version, "2024.06.01");

    write_file(addon_dir(flavor_dir) / "Data/Pack.lua", "VelmoraPack = { version = \"\xFF\" }");
    EXPECT_FALSE(read_flavor("_retail_", flavor_dir).pack_version);

    // Files where the add-on folder would be, but no add-on folder: nothing is read.
    fs::path const bare = tmp / "_ptr_";
    write_file(bare / "Interface/AddOns/Velmora.toc", "## Version: 1\n");
    write_file(bare / "Interface/AddOns/Data/Pack.lua", "version = '1'");
    Flavor flavor = read_flavor("_ptr_", bare);
    EXPECT_FALSE(flavor.addon_installed);
    EXPECT_FALSE(flavor.addon_version);
    EXPECT_FALSE(flavor.pack_version);
}

TEST(ReadFlavor, FilesThatFailWhileReadingCountAsUnreadable) {
    // /proc/self/mem is a regular file that opens and then fails on the first read.
    TempDir tmp;
    fs::path const folder = tmp / "_retail_";
    make_dirs(addon_dir(folder));
    fs::create_symlink("/proc/self/mem", folder / ".flavor.info");
    fs::create_symlink("/proc/self/mem", addon_dir(folder) / "Velmora.toc");
    write_file(addon_dir(folder) / "Other.toc", "## Version: 7\n");
    make_dirs(addon_dir(folder) / "Data");
    fs::create_symlink("/proc/self/mem", addon_dir(folder) / "Data/Pack.lua");
    // Each unreadable file counts as absent: no marker, so not preferred; no Velmora.toc, so
    // Other.toc's version; and no pack version.
    Flavor flavor = read_flavor("_retail_", folder);
    EXPECT_FALSE(flavor.preferred);
    EXPECT_EQ(flavor.addon_version, "7");
    EXPECT_FALSE(flavor.pack_version);
}

// An account is listed only for a regular Velmora.lua directly in
// WTF/Account/<name>/SavedVariables. A folder named Auctionator.lua is no file, an account with
// only Auctionator.lua is skipped, and realm or character folders and a stray file are not read.
// _classic_ has no accounts.
TEST(AddonFiles, ListsAccountsWithTheAddonFileFlavorByFlavor) {
    TempDir tmp;
    fs::path const retail = tmp / "_retail_", classic = tmp / "_classic_", ptr = tmp / "_ptr_";
    write_file(retail / "WTF/Account/ONE/SavedVariables/Velmora.lua", "VelmoraDB = {}");
    write_file(retail / "WTF/Account/ONE/SavedVariables/Auctionator.lua", "");
    write_file(retail / "WTF/Account/TWO/SavedVariables/Velmora.lua", "");
    make_dirs(retail / "WTF/Account/TWO/SavedVariables/Auctionator.lua");  // not a file
    write_file(retail / "WTF/Account/ONLY_PRICES/SavedVariables/Auctionator.lua", "");
    write_file(retail / "WTF/Account/ONE/Realm/Hero/SavedVariables/Velmora.lua", "");
    write_file(retail / "WTF/Account/SavedVariables", "a file, not an account");
    make_dirs(classic / "WTF");
    write_file(ptr / "WTF/Account/THREE/SavedVariables/Velmora.lua", "");

    std::vector<Flavor> flavors{read_flavor("_retail_", retail), read_flavor("_classic_", classic),
                                read_flavor("_ptr_", ptr)};
    auto found = find_addon_files(flavors);
    ASSERT_EQ(found.size(), 3u);
    auto const one = AccountFiles{retail / "WTF/Account/ONE/SavedVariables/Velmora.lua",
                                  retail / "WTF/Account/ONE/SavedVariables/Auctionator.lua"};
    auto const two = AccountFiles{retail / "WTF/Account/TWO/SavedVariables/Velmora.lua", std::nullopt};
    auto same = [](AccountFiles const& a, AccountFiles const& b) {
        return a.addon_file == b.addon_file && a.auctionator_file == b.auctionator_file;
    };
    // Accounts within one flavor come in no fixed order, so either order passes; flavors still
    // come in list order.
    EXPECT_TRUE((same(found[0], one) && same(found[1], two)) || (same(found[0], two) && same(found[1], one)));
    EXPECT_TRUE(same(found[2], AccountFiles{ptr / "WTF/Account/THREE/SavedVariables/Velmora.lua", std::nullopt}));
}

// A setting must match a name exactly: "_C_" and "_c" do not match "_c_". With no match, the first
// preferred flavor is chosen, and with none preferred, the first flavor.
TEST(CurrentInstall, TheConfiguredFlavorElseThePreferredElseTheFirst) {
    auto make = [](std::vector<std::pair<std::string, bool>> list) {
        GameFiles game;
        for (auto const& [name, preferred] : list) {
            Flavor flavor;
            flavor.name = name;
            flavor.preferred = preferred;
            game.flavors.push_back(flavor);
        }
        return game;
    };
    GameFiles const two_preferred = make({{"_a_", true}, {"_b_", true}, {"_c_", false}});
    GameFiles const none_preferred = make({{"_x_", false}, {"_y_", false}});
    struct Case {
        GameFiles const* game;
        std::optional<std::string> setting;
        std::optional<std::string> chosen;
    };
    Case const cases[] = {
        {&two_preferred, std::nullopt, "_a_"},  {&two_preferred, "_c_", "_c_"},  {&two_preferred, "_b_", "_b_"},
        {&two_preferred, "_gone_", "_a_"},      {&two_preferred, "_C_", "_a_"},  {&two_preferred, "_c", "_a_"},
        {&none_preferred, std::nullopt, "_x_"}, {&none_preferred, "_y_", "_y_"},
    };
    for (auto const& c : cases) {
        Flavor const* flavor = current_install(*c.game, {std::nullopt, c.setting});
        ASSERT_NE(flavor, nullptr) << c.setting.value_or("(none)");
        EXPECT_EQ(flavor->name, c.chosen) << c.setting.value_or("(none)");
        EXPECT_GE(flavor, c.game->flavors.data());  // a reference into the list, not a copy
        EXPECT_LT(flavor, c.game->flavors.data() + c.game->flavors.size());
    }
    // With no flavors the result is nullptr, whatever the setting.
    EXPECT_EQ(current_install(GameFiles{}, {std::nullopt, "_a_"}), nullptr);
}

// The registry names _retail_, so the game folder is the one above it. "uid: wow_classic_beta" and
// "velmora" make two flavors preferred.
TEST_F(Discovery, FindGameFillsTheGameFolderFlavorsAndAccounts) {
    fs::path const game_dir = drive_c("Program Files (x86)/World of Warcraft");
    install_path(R"("C:\\Program Files (x86)\\World of Warcraft\\_retail_\\")");
    write_file(game_dir / "_retail_/WTF/Account/ME/SavedVariables/Velmora.lua", "");
    write_file(game_dir / "_classic_beta_/.flavor.info", "uid: wow_classic_beta\n");
    write_file(game_dir / "_classic_beta_/WTF/Account/ME/SavedVariables/Velmora.lua", "");
    write_file(addon_dir(game_dir / "_classic_beta_") / "Velmora.toc", "## Version: 0.9\n");
    write_file(game_dir / "_anniversary_/.flavor.info", "velmora");
    make_dirs(game_dir / "_anniversary_/WTF");

    GameFiles game;
    find_game(game, {});
    EXPECT_EQ(game.game_dir, game_dir);
    // Both preferred flavors come first in byte order; _retail_ has WTF but no add-on folder, so
    // it is not installed. An unknown setting then picks _anniversary_, and accounts follow flavor
    // order.
    ASSERT_THAT(names_of(game.flavors), ElementsAre("_anniversary_", "_classic_beta_", "_retail_"));
    EXPECT_EQ(game.flavors[1].addon_version, "0.9");
    EXPECT_FALSE(game.flavors[2].addon_installed);
    EXPECT_EQ(current_install(game, {std::nullopt, "_gone_"})->name, "_anniversary_");
    EXPECT_EQ(current_install(game, {std::nullopt, "_retail_"})->name, "_retail_");
    std::vector<fs::path> files;
    for (auto const& account : game.account_files) files.push_back(account.addon_file);
    EXPECT_THAT(files, ElementsAre(game_dir / "_classic_beta_/WTF/Account/ME/SavedVariables/Velmora.lua",
                                   game_dir / "_retail_/WTF/Account/ME/SavedVariables/Velmora.lua"));
}

// The registry path and the folders on disk differ in case, as Wine allows. The game folder comes
// back spelled as on disk, and the marker, add-on folder, toc, Pack.lua and saved-variables files
// are all found under other cases. _classic_ counts through INTERFACE/addons, and the marker puts
// _retail_ first.
TEST_F(Discovery, FolderNamesOfAnotherCaseAreFoundAsTheGameFindsThemUnderWine) {
    install_path(R"("C:\\Program Files (x86)\\World of Warcraft")");
    fs::path const game_dir = drive_c("program files (x86)/World of Warcraft");
    fs::path const retail = game_dir / "_retail_", addon = retail / "interface/Addons/velmora";
    write_file(retail / ".Flavor.Info", "wow_classic_beta");
    write_file(addon / "VELMORA.toc", "## Version: 2.0\n");
    write_file(addon / "data/pack.LUA", "version = 'p1'");
    write_file(retail / "wtf/account/ME/savedvariables/velmora.lua", "");
    write_file(retail / "wtf/account/ME/savedvariables/AUCTIONATOR.lua", "");
    make_dirs(game_dir / "_classic_/INTERFACE/addons");

    GameFiles game;
    find_game(game, {});
    EXPECT_EQ(game.game_dir, game_dir);
    ASSERT_THAT(names_of(game.flavors), ElementsAre("_retail_", "_classic_"));
    Flavor const& found = game.flavors[0];
    EXPECT_TRUE(found.preferred);
    EXPECT_TRUE(found.addon_installed);
    EXPECT_EQ(found.addon_version, "2.0");
    EXPECT_EQ(found.pack_version, "p1");
    ASSERT_EQ(game.account_files.size(), 1u);
    EXPECT_EQ(game.account_files[0].addon_file, retail / "wtf/account/ME/savedvariables/velmora.lua");
    EXPECT_EQ(game.account_files[0].auctionator_file, retail / "wtf/account/ME/savedvariables/AUCTIONATOR.lua");
}

}  // namespace
}  // namespace vc
