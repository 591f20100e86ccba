// Reading saved-variables text of the add-on's shape, warm: the memory is reused from run to
// run, so these figures show the reader's own work without the cost of fresh pages.

#include <benchmark/benchmark.h>

#include <string>

#include "lua/reader.h"
#include "lua/text_reader.h"

namespace {

// About `batches` * 2 KB of text laid out as the game writes it: tab indent, bracketed keys,
// positional entries with their index comments.
std::string saved_variables(int batches) {
    std::string text = "VelmoraDB = {\n\t[\"addon\"] = \"1.4.2\",\n\t[\"batches\"] = {\n";
    for (int b = 0; b < batches; ++b) {
        text += "\t\t[\"17026" + std::to_string(10000 + b) + "-1\"] = {\n\t\t\t[\"realm\"] = \"Tarren Mill\",\n";
        text += "\t\t\t[\"kills\"] = {\n";
        for (int k = 0; k < 12; ++k) {
            text += "\t\t\t\t[" + std::to_string(177000 + k * 37) +
                    "] = {\n\t\t\t\t\t[\"n\"] = " + std::to_string(k + 1) +
                    ",\n\t\t\t\t\t[\"t\"] = 1702727876,\n\t\t\t\t\t[\"x\"] = 45.25,\n" +
                    "\t\t\t\t\t[\"name\"] = \"Rotting Cloak of the Owl\",\n\t\t\t\t\t[\"tags\"] = {\n" +
                    "\t\t\t\t\t\t\"elite\", -- [1]\n\t\t\t\t\t\t\"rare\", -- [2]\n\t\t\t\t\t},\n\t\t\t\t},\n";
        }
        text += "\t\t\t},\n\t\t},\n";
    }
    text += "\t},\n}\n";
    return text;
}

void BM_ReadLuaGlobal(benchmark::State& state) {
    std::string const text = saved_variables(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto value = vc::read_lua_global(text, "VelmoraDB");
        if (!value || !value->has_value()) state.SkipWithError("the text did not read");
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadLuaGlobal)->Arg(50)->Arg(2000)->Unit(benchmark::kMillisecond);

// The same text through the text output: every batch's compact JSON, no tree.
void BM_ReadLuaGroup(benchmark::State& state) {
    struct Texts final : vc::LuaGroupSink {
        std::size_t bytes = 0;
        void root_field(std::string_view, std::string const*) override {}
        void group_opened() override {}
        bool wants_text(std::string_view) override { return true; }
        void member(std::string_view, bool, std::string text) override { bytes += text.size(); }
    };
    std::string const text = saved_variables(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        Texts texts;
        auto read = vc::read_lua_group(text, "VelmoraDB", "batches", texts);
        if (!read || !read->has_value() || texts.bytes == 0) state.SkipWithError("the text did not read");
        benchmark::DoNotOptimize(texts.bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadLuaGroup)->Arg(50)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_EscapedStrings(benchmark::State& state) {
    std::string text = "{";
    for (int i = 0; i < 10000; ++i) text += "\"line\\none\\t\\\"quoted\\\" \\u{e9}\\195\\169 and more text\",";
    text += "}";
    for (auto _ : state) {
        vc::LuaCursor cursor{text};
        auto value = vc::parse_lua(cursor);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_EscapedStrings)->Unit(benchmark::kMillisecond);

}  // namespace
