// The page files as the shell serves them, and which addresses count as the program's pages.

#include <gtest/gtest.h>

#include "app/tray/built_in_files.h"
#include "platform/gtk/page_serving.h"

namespace vc {
namespace {

TEST(PageFiles, FoundByTheirExactPathOnly) {
    auto pages = built_in_pages().pages;
    ASSERT_NE(find_page(pages, "/main.js"), nullptr);
    EXPECT_EQ(find_page(pages, "/main.js")->mime_type, "text/javascript; charset=utf-8");
    // Each of these misses: empty, root, no leading slash, other case, a trailing slash, a dot
    // segment or a longer name, so no normalising is expected.
    for (char const* path : {"", "/", "main.js", "/MAIN.JS", "/main.js/", "/../main.js", "/main.js.map"}) {
        EXPECT_EQ(find_page(pages, path), nullptr) << '"' << path << '"';
    }
}

TEST(PageFiles, BytesThatDoNotUnpackToTheRecordedSizeAreRefused) {
    EmbeddedPage const main = *find_page(built_in_pages().pages, "/main.js");
    EmbeddedPage shorter = main;
    // Sizes off by one either way are refused as well as a damaged stream, so the recorded size
    // must match the unpacked length exactly.
    shorter.size -= 1;
    EmbeddedPage longer = main;
    longer.size += 1;
    EmbeddedPage cut = main;
    cut.brotli = main.brotli.substr(0, main.brotli.size() / 2);
    EmbeddedPage garbage = main;
    garbage.brotli = "not brotli at all";
    for (auto const& page : {shorter, longer, cut, garbage}) {
        auto bytes = unpack_page(page);
        ASSERT_FALSE(bytes);
        // Every kind of refusal gives the same message, naming the page's path.
        EXPECT_EQ(bytes.error(), "the page /main.js does not unpack");
    }
    EmbeddedPage const empty{"/empty.css", "text/css", "\x06", 0};  // brotli's empty stream
    // A recorded size of zero with a valid stream is a success holding an empty string, not an
    // error.
    EXPECT_EQ(unpack_page(empty).value(), "");
}

TEST(PageFiles, OnlyAddressesBelowTheOriginAreTheProgramsPages) {
    struct Case {
        char const* uri;
        bool own;
    };
    Case const cases[] = {
        {"velmora://localhost/index.html", true},
        {"velmora://localhost/", true},
        {"velmora://localhost/main.js?x=1#top", true},
        {"velmora://localhost", false},
        {"velmora://localhost.evil/index.html", false},
        {"velmora://localhost:8080/index.html", false},
        {"velmora://other/index.html", false},
        {"VELMORA://localhost/index.html", false},
        {"https://corvath.pro/addon?ref=companion", false},
        {"http://localhost/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    // Going by these cases, a page counts only if its address starts with the origin and then a
    // slash; a query or fragment after that is allowed.
    for (auto const& c : cases) EXPECT_EQ(is_own_page(c.uri, "velmora://localhost"), c.own) << c.uri;
}

}  // namespace
}  // namespace vc
