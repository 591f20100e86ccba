// Tables: arrays and objects, keys, separators, their failures and the depth limit.

#include <pthread.h>

#include <gtest/gtest.h>

#include <functional>

#include "lua/group_outcome.h"
#include "lua/parse_outcome.h"

namespace vc {
namespace {

using test::expect_parse_cases;
using test::parse_outcome;

// Text becomes a JSON array when every entry is positional, and an object once any entry has a
// key. Positions are then written as string keys counted from 1, skipping keyed entries, so {'a',
// x = 1, 'b'} gives "1", "2" and "x". A later entry for a key replaces the earlier one, whether it
// is positional or bracketed. Keys come out in byte order, which puts "10" before "2".
TEST(LuaTables, ArrayOrObject) {
    expect_parse_cases({
        {"{}", "[]"},
        {"{ }", "[]"},
        {"{'a','b'}", R"(["a","b"])"},
        {"{[[a]], [=[b]=], {}, nil}", R"(["a","b",[],null])"},
        {"{'a', x = 1, 'b'}", R"({"1":"a","2":"b","x":1})"},
        {"{[1]='a',[2]='b'}", R"({"1":"a","2":"b"})"},
        {"{'p',[1]='q'}", R"({"1":"q"})"},
        {"{[1]='q','p'}", R"({"1":"p"})"},
        {"{x=1, y=2, x=3}", R"({"x":3,"y":2})"},
        {"{a=1,a=2,b=3}", R"({"a":2,"b":3})"},
        {"{a={c=1,b=2},b={1,{}},c='x'}", R"({"a":{"b":2,"c":1},"b":[1,[]],"c":"x"})"},
        {"{z={y={x=1,w={v=1,u=2}},a={}},a=1}", R"({"a":1,"z":{"a":[],"y":{"w":{"u":2,"v":1},"x":1}}})"},
        {"{1,2,3,4,5,6,7,8,9,10,k=0}", R"({"1":1,"10":10,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8,"9":9,"k":0})"},
        {"{b=1,a=2,_=3,B=4,['\xC3\xA9']=5,['']=6}", "{\"\":6,\"B\":4,\"_\":3,\"a\":2,\"b\":1,\"\xC3\xA9\":5}"},
        {"{a={1,{}},b={c=true}}", R"({"a":[1,[]],"b":{"c":true}})"},
        {"{inf=1, nan=2, nil_=3}", R"({"inf":1,"nan":2,"nil_":3})"},
        {"{1;2,}", "[1,2]"},
        {"{1,2;}", "[1,2]"},
        {"{ --a\n x --[[b]] = --c\n 1 --d\n , --e\n }", R"({"x":1})"},
        {"{[--[[k]] 'k' --[[k]] ] --[[k]] = 1}", R"({"k":1})"},
    });
}

// Bracketed keys become strings: integers in decimal (0x10 gives "16"), floats in their own
// spelling (so 1 and 1.0 stay two keys) and booleans as true or false. A key that is nil, inf, a
// table or a number overflowing to null is refused. The failure points at the byte right after the
// key, before any space or comment: in {[1e400]=1} the key spans bytes 2 to 6, so the error is at
// 7.
TEST(LuaTables, BracketedKeys) {
    expect_parse_cases({
        {"{['k']=1}", R"({"k":1})"},
        {"{[\"a\\tb\"]=1}", R"({"a\tb":1})"},
        {"{[ [[long]] ]=1}", R"({"long":1})"},
        {"{[-3]=1,[0x10]=2}", R"({"-3":1,"16":2})"},
        {"{[2.0]=1}", R"({"2.0":1})"},
        {"{[1.5]=1,[1e100]=2}", R"({"1.5":1,"1e+100":2})"},
        {"{[true]=1,[false]=2}", R"({"false":2,"true":1})"},
        {"{[1]=1,[1.0]=2}", R"({"1":1,"1.0":2})"},
        {"{[nil]=1}", "error 5: unsupported table key"},
        {"{[inf]=1}", "error 5: unsupported table key"},
        {"{[{}]=1}", "error 4: unsupported table key"},
        {"{[{1}] = 1}", "error 5: unsupported table key"},
        {"{[1e400]=1}", "error 7: unsupported table key"},
        {"{[nil --c\n]=1}", "error 5: unsupported table key"},
    });
}

// Each error number is a byte offset. A bare word counts only as a key before =, so {x} fails at
// the word itself. nil, true and inf are values, so {nil=1} fails at the = at 4. After {, a [[
// opens a long string, not a bracketed key, so {[[k]]=1} fails at the = at 6.
TEST(LuaTables, Failures) {
    expect_parse_cases({
        {"{", "error 1: unfinished table"},
        {"{1,", "error 3: unfinished table"},
        {"{ -- c", "error 6: unfinished table"},
        {"{1", "error 2: expected , or }"},
        {"{1 2}", "error 3: expected , or }"},
        {"{x=1 y=2}", "error 5: expected , or }"},
        {"{1e}", "error 2: expected , or }"},
        {"{1e+5e}", "error 5: expected , or }"},
        {"{,}", "error 1: expected a value"},
        {"{1,,2}", "error 3: expected a value"},
        {"{+1}", "error 1: expected a value"},
        {"{x}", "error 1: expected a value"},
        {"{x==1}", "error 1: expected a value"},
        {"{inf==1}", "error 4: expected , or }"},
        {"{nil=1}", "error 4: expected , or }"},
        {"{true=1}", "error 5: expected , or }"},
        {"{x=}", "error 3: expected a value"},
        {"{x=", "error 3: expected a value, found the end"},
        {"{[", "error 2: expected a value, found the end"},
        {"{['k'", "error 5: expected ]"},
        {"{['k' 1}", "error 6: expected ]"},
        {"{['k']", "error 6: expected ="},
        {"{['k'] 1}", "error 7: expected ="},
        {"{['k']==1}", "error 7: expected a value"},
        {"{[[k]]=1}", "error 6: expected , or }"},
        {"{x --[[ open }", "error 1: expected a value"},
        {"{inf --[[ open }", "error 9: unfinished long bracket"},
        {"{'a' --[[ open }", "error 9: unfinished long bracket"},
        {"{\"a}", "error 4: unfinished string"},
    });
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Runs `body` on a thread whose stack is only 512 KiB.
void on_small_stack(std::function<void()> body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
    pthread_t thread;
    // The lambda captures nothing, so it converts to the plain function pointer that
    // pthread_create takes. body outlives the thread because the join comes before this function
    // returns.
    auto run = [](void* arg) -> void* {
        (*static_cast<std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(LuaTables, DepthLimit) {
    // 256 levels is the most that parses; one more pair makes the 257th {, at byte 256, the
    // failure.
    std::string deepest = repeat("{", 256) + repeat("}", 256);
    // The 255 {x= tables and the table holding the bracketed key make 256 levels. The key table
    // {1} would be the 257th, so the failure lands on its brace, one byte past the [.
    std::string keyed = "DB = " + repeat("{x=", 255) + "{[{1}]=1}" + repeat("}", 255);
    // Reading 256 levels, and the group reader's pass over them, must fit in the 512 KiB stack.
    on_small_stack([&] {
        EXPECT_EQ(parse_outcome(deepest), repeat("[", 256) + repeat("]", 256));
        EXPECT_EQ(parse_outcome("{" + deepest + "}"), "error 256: tables nested too deep");
        // A table read as a key is one level deeper too.
        auto v = read_lua_global(keyed, "DB");
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.failure().message, "tables nested too deep");
        EXPECT_EQ(v.failure().position, keyed.find("[{") + 1);
        // The group reader's batches as deep as that.
        std::string const batches = "DB = {batches = {a = " + repeat("{k=", 254) + "1" + repeat("}", 254) + "}}";
        std::string const read = test::text_group_outcome(batches, "DB", "batches");
        EXPECT_EQ(read.rfind("{\"members\":{\"a\":", 0), 0u) << read.substr(0, 80);
        EXPECT_EQ(read, test::tree_group_outcome(batches, "DB", "batches"));
    });

    // The limit counts from the cursor's depth.
    std::string two = "{{}}";
    // The cursor starts at depth 255, so the outer { reaches 256 and the inner one, at byte 1, is
    // the first too deep.
    LuaCursor cursor{two, 0, 255};
    auto v = parse_lua(cursor);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.failure().position, 1u);
}

}  // namespace
}  // namespace vc
