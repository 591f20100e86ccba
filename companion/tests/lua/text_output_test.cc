// The text output against the value tree: the group reader's members and root strings, and
// whole generated saved-variables files, intact and damaged.

#include <gtest/gtest.h>

#include <string>

#include "lua/generated.h"
#include "lua/group_outcome.h"
#include "lua/parse_outcome.h"

namespace vc {
namespace {

using test::generated;
using test::text_group_outcome;
using test::tree_group_outcome;

// Both outcomes of reading the global DB's group "batches", which must agree, also when the
// reader's sink destroys the text it has passed.
std::string group_outcome(std::string_view text) {
    std::string const tree = tree_group_outcome(text, "DB", "batches");
    EXPECT_EQ(text_group_outcome(text, "DB", "batches"), tree) << "text output of: " << text;
    EXPECT_EQ(text_group_outcome(text, "DB", "batches", true), tree) << "text output, looking back, of: " << text;
    return tree;
}

TEST(LuaGroupReader, MembersAndRootStrings) {
    // 256 levels in all are read, 257 are not.
    auto const nested = [](std::size_t levels) { return std::string(levels, '{') + std::string(levels, '}'); };
    std::string const deepest = "DB = {batches = {a = {k = " + nested(253) + "}}}";
    std::string const too_deep = "DB = {batches = {a = {k = " + nested(254) + "}}}";
    struct Case {
        std::string lua, expected;
    };
    for (
        auto const& c : std::initializer_list<Case>{
            {"DB = {addon = '1.4', batches = {a = {y = 1, x = {2, 'z'}}, b = {}, c = {1, 2}, d = 's', e = 5, f = {k = "
             "{}}}}",
             R"({"members":{"a":"{\"x\":[2,\"z\"],\"y\":1}","b":"-","c":"-","d":"-","e":"-","f":"{\"k\":[]}"},"strings":{"addon":"1.4"}})"},
            // Of fields with one key the later wins, whatever its kind.
            {"DB = {batches = {a = {x = 1}}, addon = '1', addon = {}, v = 2, v = 'w'}",
             R"({"members":{"a":"{\"x\":1}"},"strings":{"v":"w"}})"},
            {"DB = {batches = {a = {x = 1}}, batches = {b = {x = 2}}}",
             R"({"members":{"b":"{\"x\":2}"},"strings":{}})"},
            {"DB = {batches = {a = {x = 1}}, batches = 5}", R"({"members":null,"strings":{}})"},
            {"DB = {batches = 5, batches = {a = {x = 1}}}", R"({"members":{"a":"{\"x\":1}"},"strings":{}})"},
            {"DB = {batches = {a = {x = 1}, a = {x = 2}, b = {x = 1}, b = 3}}",
             R"({"members":{"a":"{\"x\":2}","b":"-"},"strings":{}})"},
            // Positional members count only in a table that has keys too.
            {"DB = {batches = {{x = 1}, {x = 2}}}", R"({"members":null,"strings":{}})"},
            {"DB = {batches = {{x = 1}, k = {x = 2}, {x = 3}, ['1'] = {x = 4}}}",
             R"({"members":{"1":"{\"x\":4}","2":"{\"x\":3}","k":"{\"x\":2}"},"strings":{}})"},
            {"DB = {'v', batches = {}}", R"({"members":null,"strings":{"1":"v"}})"},
            {"DB = {batches = {skip1 = {x = 1}, skip2 = {}, k = {x = 1}}}",
             R"({"members":{"k":"{\"x\":1}","skip1":"object","skip2":"-"},"strings":{}})"},
            {"DB = {other = {batches = {a = {x = 1}}}}", R"({"members":null,"strings":{}})"},
            {"DB = {batches = {a = {x = 1}} --[[ note ]], b --[[ long ]] = 1}",
             R"({"members":{"a":"{\"x\":1}"},"strings":{}})"},
            {"DB = {{batches = {a = {x = 1}}}}", "no root object"},
            {"DB = {}", "no root object"},
            {"DB = 'x'", "no root object"},
            {"DBX = {}", "absent"},
            {"DB = {batches = {a = {x = 1}, b = {x = }}}", "error 39: expected a value"},
            {"DB = {batches = {a = {x = 1}, b = {x = 1}", "error 41: expected , or }"},
            {"DB = {batches = {a = {[{}] = 1}}}", "error 25: unsupported table key"},
            {deepest,
             R"({"members":{"a":"{\"k\":)" + std::string(253, '[') + std::string(253, ']') + R"(}"},"strings":{}})"},
            {too_deep, "error " + std::to_string(too_deep.rfind('{')) + ": tables nested too deep"},
        }) {
        EXPECT_EQ(group_outcome(c.lua), c.expected) << "Lua text: " << c.lua;
    }
}

TEST(LuaTextOutput, GeneratedFilesIntactAndDamaged) {
    for (int seed : {1, 2, 3}) {
        auto text = generated(seed, "0.2");
        ASSERT_TRUE(text) << "the generator failed: " << VC_SAVEDVARS_GENERATOR;
        ASSERT_GT(text->size(), 100'000u);
        std::string const whole = tree_group_outcome(*text, "VelmoraDB", "batches");
        ASSERT_NE(whole.find("\"members\":{\""), std::string::npos) << "seed " << seed << ": " << whole.substr(0, 200);
        EXPECT_EQ(text_group_outcome(*text, "VelmoraDB", "batches", true), whole) << "seed " << seed;

        // The whole global as one value, and the file cut short or damaged at places spread
        // over it: the same text, or the same failure at the same byte.
        std::size_t const value_at = text->find("VelmoraDB = ") + 11;
        EXPECT_EQ(test::parse_outcome(std::string_view(*text).substr(value_at)).rfind("{\"addon\":", 0), 0u);
        for (std::size_t cut = 1; cut < 12; ++cut) {
            std::size_t const at = text->size() * cut / 12;
            std::string damaged = *text;
            damaged[at] = "}\"x\\,="[cut % 6];
            for (std::string_view variant : {std::string_view(*text).substr(0, at), std::string_view(damaged)}) {
                std::string const tree = tree_group_outcome(variant, "VelmoraDB", "batches");
                EXPECT_EQ(text_group_outcome(variant, "VelmoraDB", "batches", true), tree)
                    << "seed " << seed << " at " << at;
            }
        }
    }
}

}  // namespace
}  // namespace vc
