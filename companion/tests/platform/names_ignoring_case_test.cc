/*
 * Tests resolve_ignoring_case, which maps a relative path onto the entries that exist under a
 * base, one component at a time. Within a directory an exact name wins; otherwise the
 * byte-smallest name that matches while ignoring case is taken. A component with no match, and
 * every component after it, stays as written. The second test feeds host_path_of_windows_path
 * through the same matching under a WINEPREFIX.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/windows_paths.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::TempDir;
using test::write_file;

TEST(ResolveIgnoringCase, FindsEachNameAsWindowsDoes) {
    TempDir tmp;
    fs::path const base = tmp.path();
    fs::create_directories(base / "Interface/Addons/Velmora");
    fs::create_directories(base / "WTF/account/ME");
    // The WTF, Me and me siblings give several case-equal names in one folder to choose among.
    fs::create_directories(base / "wtf");  // an exact name beside WTF
    fs::create_directories(base / "WTF/account/Me");
    fs::create_directories(base / "WTF/account/me");
    write_file(base / "WTF/account/ME/savedvariables.LUA", "a file");
    // CACHE is a file and byte-smaller than the folder cache, so "Cache/ADB" lands under the file
    // and no other candidate is tried.
    write_file(base / "CACHE", "a file before the folder below");
    fs::create_directories(base / "cache/ADB");
    fs::create_directories(base / "\xC3\x89t\xC3\xA9");  // "Été"
    fs::create_directories(base /
                           "stra\xC3\x9F"
                           "e");                        // "straße"
    fs::create_directories(base / "\xF0\x90\x90\xA8");  // U+10428, above the basic plane
    // Not valid UTF-8; the case-folding of the ASCII letters after the bad byte must still work.
    fs::create_directories(base / "\xFFname");          // not UTF-8

    struct Case {
        char const* relative;
        char const* found;
    };
    Case const cases[] = {
        {"Interface/Addons/Velmora", "Interface/Addons/Velmora"},
        {"Interface/AddOns/Velmora", "Interface/Addons/Velmora"},
        {"interface/ADDONS/velmora", "Interface/Addons/Velmora"},
        {"wtf", "wtf"},                        // exact beats the smaller WTF
        {"Wtf/Account", "WTF/account"},        // WTF is the byte-smallest
        {"WTF/account/mE", "WTF/account/ME"},  // of ME, Me and me
        {"WTF/account/Me", "WTF/account/Me"},
        {"WTF/Account/ME/SavedVariables.lua", "WTF/account/ME/savedvariables.LUA"},
        {"Cache/ADB", "CACHE/ADB"},  // a name finds a file as well
        {"Interface/AddOns/Missing/Deeper", "Interface/Addons/Missing/Deeper"},
        {"Nothing/interface", "Nothing/interface"},
        {"./interface/../wtf", "./Interface/../wtf"},
        {"/wtf/ACCOUNT", "wtf/ACCOUNT"},             // a root is dropped
        {"\xC3\xA9T\xC3\x89", "\xC3\x89t\xC3\xA9"},  // "éTÉ"
        {"STRASSE", "STRASSE"},                      // no mapping to two letters
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\x80"},    // U+10400 stays apart from U+10428
        {"\xFFNAME", "\xFFname"},
    };
    // Case: "Interface/AddOns/Missing/Deeper" fixes Interface/Addons, finds no Missing, and keeps
    // "Missing/Deeper" verbatim. "." and ".." are matched as components, not collapsed.
    for (auto const& c : cases) {
        EXPECT_EQ(resolve_ignoring_case(base, c.relative), base / c.found) << c.relative;
    }
    // An empty relative path gives the base, and a base that does not exist leaves every name
    // unchanged.
    EXPECT_EQ(resolve_ignoring_case(base, ""), base);
    EXPECT_EQ(resolve_ignoring_case(base / "gone", "wtf"), base / "gone/wtf");
}

TEST(ResolveIgnoringCase, PlacesWindowsPathsOnTheFoldersThatAreThere) {
    TempDir tmp;
    fs::create_directories(tmp / "drive_c/program files (x86)/World Of Warcraft/_retail_");
    EnvGuard prefix("WINEPREFIX", tmp.path().string());
    EXPECT_EQ(host_path_of_windows_path("C:\\Program Files (x86)\\World of Warcraft\\_retail_\\WTF"),
              tmp / "drive_c/program files (x86)/World Of Warcraft/_retail_/WTF");
    // The ".." is applied to the Windows path before matching, and the absent "Program Files"
    // folder keeps its spelling from the input.
    EXPECT_EQ(host_path_of_windows_path("C:\\PROGRAM FILES (X86)\\..\\Program Files\\x"),
              tmp / "drive_c/Program Files/x");
}

}  // namespace
}  // namespace vc
