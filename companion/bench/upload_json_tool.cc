// vc-upload_json FILE.lua OUT.json [MIB]: writes the batches of the saved-variables file's
// VelmoraDB as the compact JSON of one upload-style body {"addon":...,"batches":[...]},
// taking batches in id order while the text stays within MIB mebibytes (default 64). The
// bytes are what the gzip benchmark and `gzip -6` compress side by side.
// Exit status 0 when at least 99% of the size was reached, 1 when the file holds too few
// batches or cannot be read.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "common/json.h"
#include "lua/reader.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: vc-upload_json FILE.lua OUT.json [MIB]\n");
        return 2;
    }
    std::size_t const limit = (argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 64) << 20;
    std::ifstream in(argv[1], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::fprintf(stderr, "vc-upload_json: cannot read %s\n", argv[1]);
        return 1;
    }
    auto db = vc::read_lua_global(text, "VelmoraDB");
    if (!db || !*db || !(**db).is_object() || !(**db).contains("batches")) {
        std::fprintf(stderr, "vc-upload_json: no VelmoraDB batches in %s\n", argv[1]);
        return 1;
    }
    vc::Json const& value = **db;
    std::string out = R"({"addon":)";
    vc::append_compact_json(out, value.value("addon", vc::Json("")));
    out += R"(,"batches":[)";
    std::string const tail = R"(],"companion":"0.2.3","v":1,"via":"companion"})";
    bool first = true;
    for (auto const& [id, batch] : value["batches"].items()) {
        std::string one = first ? "" : ",";
        vc::append_compact_json(one, batch);
        if (out.size() + one.size() + tail.size() > limit) break;
        out += one;
        first = false;
    }
    out += tail;
    std::ofstream(argv[2], std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    std::printf("%zu bytes\n", out.size());
    return out.size() * 100 >= limit * 99 ? 0 : 1;
}
