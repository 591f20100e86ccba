/*
 * Tests reading of Wine registry hive text and drive mapping. find_hive_value finds a key section,
 * ignoring case, and decodes one value line into a RegistryKind and UTF-8 text.
 * read_machine_registry_value reads system.reg from WINEPREFIX, or from HOME/.wine when the prefix
 * is empty. host_path_of_windows_path sends drive letters through the prefix's dosdevices links.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/linux/wine.h"
#include "platform/registry.h"
#include "platform/windows_paths.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::TempDir;
using namespace std::string_literals;

// Written with single backslashes, while the hive doubles them and spells the key "Software", so
// the lookup must unescape and ignore case.
constexpr char kKey[] = "SOFTWARE\\Vendor\\Product";

// Places value_lines in the target key, between a sibling key and a subkey that both hold Path, so
// a match outside the exact key shows as the wrong text.
std::string hive_with(std::string const& value_lines) {
    return "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
           "[Software\\\\Vendor\\\\Other] 1700000000\n\"Path\"=\"C:\\\\Wrong\"\n\n"
           "[Software\\\\Vendor\\\\Product] 1700000000\n#time=1d9a0b0c0d0e0f0\n" +
           value_lines + "\n[Software\\\\Vendor\\\\Product\\\\Sub] 1700000000\n\"Path\"=\"C:\\\\Sub\"\n";
}

TEST(WineHive, DecodesEachValueForm) {
    struct Case {
        std::string line;
        RegistryKind kind;
        std::string text;
    };
    // Escapes \x take up to four hex digits as one UTF-16 unit ("\x0042" is B), and octal \101 is
    // A. A raw byte also counts as one unit, and an unpaired surrogate becomes the replacement
    // character. Number kinds give empty text, value names ignore case, and a repeated name yields
    // the last value.
    Case const cases[] = {
        {R"("Path"="C:\\Program Files (x86)\\Game\\")", RegistryKind::string, "C:\\Program Files (x86)\\Game\\"},
        {R"("Path"="say \"hi\"\n\r\t\\")", RegistryKind::string, "say \"hi\"\n\r\t\\"},
        {R"("Path"="caf\xe9 \x41\x0042")", RegistryKind::string, "caf\xC3\xA9 AB"},
        {"\"Path\"=\"caf\xE9\"", RegistryKind::string, "caf\xC3\xA9"},  // a raw byte is one unit
        {R"("Path"="\xd83d\xde00 \xd800!")", RegistryKind::string, "\xF0\x9F\x98\x80 \xEF\xBF\xBD!"},
        {R"("Path"="a\0b\101")", RegistryKind::string, "a\0bA"s},
        {R"("Path"=str(2):"%ProgramFiles%\\Game")", RegistryKind::expandable_string, "%ProgramFiles%\\Game"},
        {R"("Path"=str(7):"C:\\One\0C:\\Two\0")", RegistryKind::multi_string, "C:\\One\0C:\\Two\0"s},
        {"\"Path\"=hex(7):43,00,3a,00,5c,00,\\\n  41,00,00,00,42,00,00,00,00,00", RegistryKind::multi_string,
         "C:\\A\0B\0\0"s},
        {"\"Path\"=hex(2):25,00,41,00,25,00,00,00", RegistryKind::expandable_string, "%A%\0"s},
        {"\"Path\"=hex(1):3d,d8,00,de,00,d8", RegistryKind::string, "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {"\"Path\"=dword:00000400", RegistryKind::number, ""},
        {"\"Path\"=hex(b):00,04,00,00,00,00,00,00", RegistryKind::number, ""},
        {"\"Path\"=hex:43,00,3a,00", RegistryKind::binary, ""},
        {"\"Path\"=hex(0):", RegistryKind::other, ""},
        {"\"path\"=\"lower-case name\"", RegistryKind::string, "lower-case name"},
        {"\"Path\"=\"first\"\n\"Path\"=\"second\"", RegistryKind::string, "second"},
    };
    for (auto const& c : cases) {
        auto value = find_hive_value(hive_with(c.line), kKey, "Path");
        ASSERT_TRUE(value) << c.line;
        EXPECT_EQ(value->kind, c.kind) << c.line;
        EXPECT_EQ(value->text, c.text) << c.line;
    }
}

TEST(WineHive, FindsNothingWhereTheKeyOrValueIsNotThere) {
    // Broken has no closing quote and Odd has a bad hex digit, so neither gives a value; keys must
    // match in full, not as a prefix or a suffix.
    std::string const hive = hive_with("\"Other\"=\"x\"\n\"Broken\"=\"no end\n\"Odd\"=hex:4z");
    EXPECT_FALSE(find_hive_value(hive, kKey, "Path"));  // only in other keys
    EXPECT_FALSE(find_hive_value(hive, "SOFTWARE\\Vendor", "Path"));
    EXPECT_FALSE(find_hive_value(hive, "Vendor\\Product", "Path"));
    EXPECT_FALSE(find_hive_value(hive, kKey, "Broken"));
    EXPECT_FALSE(find_hive_value(hive, kKey, "Odd"));
    EXPECT_FALSE(find_hive_value("", kKey, "Path"));
    EXPECT_EQ(find_hive_value(hive, "software\\VENDOR\\other", "PATH")->text, "C:\\Wrong");
    EXPECT_EQ(find_hive_value(hive, kKey, "other")->text, "x");
}

TEST(WineHive, ReadsTheDefaultValueAndWindowsLineEnds) {
    std::string const hive = "[Software\\\\Vendor\\\\Product] 1\r\n@=\"default\"\r\n\"Path\"=\"C:\\\\X\"\r\n";
    // "@" is the default value and is found under the empty name; the CR of each line end is not
    // part of the value.
    EXPECT_EQ(find_hive_value(hive, kKey, "")->text, "default");
    EXPECT_EQ(find_hive_value(hive, kKey, "Path")->text, "C:\\X");
}

// A set prefix wins over HOME; an empty prefix falls back to HOME/.wine; a prefix without
// system.reg gives nothing and does not fall back.
TEST(MachineRegistry, ReadsSystemRegOfThePrefix) {
    TempDir tmp;
    test::write_file(tmp / "prefix/system.reg", hive_with("\"Path\"=\"from prefix\""));
    test::write_file(tmp / "home/.wine/system.reg", hive_with("\"Path\"=\"from home\""));
    EnvGuard home("HOME", (tmp / "home").string());
    {
        EnvGuard prefix("WINEPREFIX", (tmp / "prefix").string());
        EXPECT_EQ(read_machine_registry_value(kKey, "Path")->text, "from prefix");
    }
    {
        EnvGuard prefix("WINEPREFIX", "");
        EXPECT_EQ(read_machine_registry_value(kKey, "Path")->text, "from home");
    }
    EnvGuard prefix("WINEPREFIX", (tmp / "none").string());
    EXPECT_FALSE(read_machine_registry_value(kKey, "Path"));
    fs::create_directories(tmp / "none/system.reg");  // opens, then fails on reading
    EXPECT_FALSE(read_machine_registry_value(kKey, "Path"));
}

TEST(WindowsPaths, PlacesDrivesInThePrefix) {
    TempDir tmp;
    fs::path const prefix = tmp / "prefix";
    fs::create_directories(prefix / "drive_c");
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(tmp / "elsewhere");
    fs::create_symlink("../drive_c", prefix / "dosdevices/c:");
    fs::create_symlink(tmp / "elsewhere", prefix / "dosdevices/d:");
    EnvGuard guard("WINEPREFIX", prefix.string());

    struct Case {
        char const* windows;
        std::optional<fs::path> host;
    };
    // Paths go through the dosdevices link rather than its target, and a drive with no link (E:)
    // is still placed there. Repeated and trailing separators are dropped, ".." stops at the drive
    // root, and a host absolute path passes through; UNC, relative and empty paths give nothing.
    Case const cases[] = {
        {"C:\\Program Files\\Game", prefix / "dosdevices/c:/Program Files/Game"},
        {"c:/Games//Game\\", prefix / "dosdevices/c:/Games/Game"},
        {"D:\\Game", prefix / "dosdevices/d:/Game"},
        {"E:\\Game", prefix / "dosdevices/e:/Game"},
        {"C:\\..\\..\\Game\\.\\x\\..", prefix / "dosdevices/c:/Game"},
        {"C:", prefix / "dosdevices/c:"},
        {"/opt/game", fs::path("/opt/game")},
        {"\\\\server\\share\\Game", std::nullopt},
        {"Game", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(host_path_of_windows_path(c.windows), c.host) << c.windows;
    }
    EXPECT_TRUE(fs::is_directory(*host_path_of_windows_path("D:\\")));
}

// With no c: link, drive C falls back to drive_c, while other drives still map into dosdevices.
TEST(WindowsPaths, DriveCWithoutItsLinkIsDriveC) {
    TempDir tmp;
    EnvGuard guard("WINEPREFIX", tmp.path().string());
    EXPECT_EQ(host_path_of_windows_path("C:\\Game"), tmp / "drive_c/Game");
    EXPECT_EQ(host_path_of_windows_path("D:\\Game"), tmp / "dosdevices/d:/Game");
}

// With neither WINEPREFIX nor HOME there is no prefix, so drive paths fail and host paths still
// pass through.
TEST(WindowsPaths, NoPrefixPlacesNoDrive) {
    EnvGuard prefix("WINEPREFIX", std::nullopt);
    EnvGuard home("HOME", std::nullopt);
    EXPECT_FALSE(wine_prefix());
    EXPECT_FALSE(host_path_of_windows_path("C:\\Game"));
    EXPECT_EQ(host_path_of_windows_path("/opt/game"), fs::path("/opt/game"));
}

}  // namespace
}  // namespace vc
