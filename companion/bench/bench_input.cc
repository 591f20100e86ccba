/*
 * Supplies the benchmarks' input text once per process: the bytes of the file named by
 * VC_GZIP_BENCH_INPUT, or synthetic batch JSON when that variable is unset or empty or the file
 * yields no bytes. The result lives in a function-local static, so every caller shares one view.
 */
#include "bench_input.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace vc::bench {
namespace {

std::string synthetic_batches(std::size_t size) {
    static char const* const realms[] = {"Tarren Mill", "Argent Dawn", "Kazzak", "Silvermoon"};
    static char const* const names[] = {
        "Rotting Cloak", "Savage Copper of the Owl", "Blackened Silk", "Ты справишься", "Runed Axe", "Sharp Iron"};
    // A fixed seed makes the synthetic text identical from run to run.
    std::mt19937 random(1);
    std::string out = R"({"addon":"1.4.2","batches":[)";
    // The size check comes before each batch, so the text may overrun size by up to one batch.
    for (unsigned n = 1; out.size() < size; ++n) {
        out += R"({"id":"17026)" + std::to_string(59776 + n) + R"(-1","loot":{)";
        for (int i = 0; i < 12; ++i) {
            out += '"' + std::to_string(random() % 220000) + R"(":{"n":)" + std::to_string(random() % 20) +
                   R"(,"name":")" + names[random() % 6] + R"(","src":{"kind":"npc","id":)" +
                   std::to_string(random() % 200000) + R"(}},)";
        }
        // Turns the twelfth loot entry's trailing comma into the brace that closes "loot".
        out.back() = '}';
        out += R"(,"realm":")" + std::string(realms[random() % 4]) + R"(","t":)" +
               std::to_string(1702659776 + random() % 86400) + "},";
    }
    // Turns the last batch's trailing comma into the closing bracket of "batches".
    out.back() = ']';
    out += R"(,"companion":"0.2.3","v":1,"via":"companion"})";
    return out;
}

}  // namespace

std::string_view upload_json() {
    static std::string const bytes = [] {
        if (char const* path = std::getenv("VC_GZIP_BENCH_INPUT"); path && *path) {
            std::ifstream in(path, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!text.empty()) return text;
        }
        // 64u << 20 is 67,108,864 bytes.
        return synthetic_batches(64u << 20);
    }();
    return bytes;
}

}  // namespace vc::bench
