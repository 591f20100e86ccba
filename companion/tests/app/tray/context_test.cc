// The tray application's context, the page policy with main.js's hash, and the page files
// and icon that the build step put into the program.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/tray/app_context.h"
#include "app/tray/built_in_files.h"
#include "app/tray/page_policy.h"
#include "platform/gtk/page_serving.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

TEST(AppContext, OneHiddenCenteredWindowAndThePolicyWithTheScriptHash) {
    // Empty compressed bytes and size 0 are enough here; the pages span points at this one local
    // object.
    EmbeddedPage const page{"/index.html", "text/html", "", 0};
    EmbeddedPages const pages{std::span(&page, 1), "'sha256-abc='"};
    AppContext context = build_context(pages, "PNG bytes");
    EXPECT_EQ(context.identifier, "pro.corvath.velmora");
    ASSERT_EQ(context.windows.size(), 1u);
    auto const& main = context.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Velmora Companion");
    EXPECT_EQ(main.start_page, "/index.html");
    // Pairs compare width and height in one assertion, so a failure shows both.
    EXPECT_EQ((std::pair{main.width, main.height}), (std::pair{440, 680}));
    EXPECT_EQ((std::pair{main.min_width, main.min_height}), (std::pair{360, 420}));
    EXPECT_FALSE(main.visible);
    EXPECT_TRUE(main.center && main.resizable && main.decorations);
    EXPECT_EQ(main.page_kept_hidden, std::optional(std::chrono::milliseconds(60'000)));
    // Pointer equality: the context refers to the caller's page array rather than a copy, so that
    // array must outlive the context.
    EXPECT_EQ(context.pages.data(), &page);
    EXPECT_EQ(context.security_policy,
              "default-src 'self' velmora:; style-src 'self'; script-src 'self' 'sha256-abc='; img-src 'self' data:");
    EXPECT_EQ(context.default_window_icon, std::optional<std::string_view>("PNG bytes"));

    // An empty icon string means no icon, not an empty one.
    EXPECT_FALSE(build_context(pages, "").default_window_icon) << "a build without an icon has none, silently";
}

TEST(ScriptHash, Sha256InBase64QuotedAndTheSameForCrLfAndLf) {
    struct Case {
        std::string script;
        std::string hash;
    };
    // CR LF is turned into LF before hashing, so "alert(1);\r\n" hashes as "alert(1);\n"; the
    // fourth case is checked against script_hash of the LF text rather than a literal.
    Case const cases[] = {
        {"", "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
        {"alert(1);\n", "'sha256-vyWxnR5/SfkpBXTjK7tyUvoeEZCT+fK2ayxsse+sBvs='"},
        {"alert(1);\r\n", "'sha256-vyWxnR5/SfkpBXTjK7tyUvoeEZCT+fK2ayxsse+sBvs='"},
        {"a\r\nb\r\n", script_hash("a\nb\n")},
        {"a\rb", "'sha256-r5CBZy3V7zJHowwttbDa/Mm8+YGiau+zxV0hDUP8wU4='"},
    };
    for (auto const& c : cases) {
        auto hash = script_hash(c.script);
        EXPECT_EQ(hash, c.hash) << '"' << c.script << '"';
        // 53 = 8 for "'sha256-" + 44 base64 characters of a 32-byte digest + 1 closing quote.
        EXPECT_EQ(hash.size(), 53u);
    }
    EXPECT_NE(script_hash("a\rb"), script_hash("a\nb")) << "a CR alone stays";
}

TEST(BuiltInFiles, EveryPageUnpacksToItsFileAndTheHashIsMainJs) {
    std::filesystem::path const ui = UI_DIR;
    auto pages = built_in_pages();
    std::vector<std::string> paths;
    for (auto const& page : pages.pages) {
        paths.emplace_back(page.path);
        auto bytes = unpack_page(page);
        ASSERT_TRUE(bytes) << page.path;
        // substr(1) drops the leading slash, so "/main.js" is read as main.js under UI_DIR.
        EXPECT_EQ(*bytes, test::read_file(ui / std::string(page.path).substr(1))) << page.path;
        EXPECT_LT(page.brotli.size(), page.size) << page.path << " is stored compressed";
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/index.html", "/main.js", "/style.css"}));
    // The hash built into the program must match main.js as it is on disk, or the policy would not
    // allow the script.
    EXPECT_EQ(pages.script_hash, script_hash(*test::read_file(ui / "main.js")));
    EXPECT_EQ(built_in_icon_png(), test::read_file(std::filesystem::path(ICONS_DIR) / "32x32.png"));
}

}  // namespace
}  // namespace vc
