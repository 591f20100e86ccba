#pragma once
// What the engine's record files in the data folder share: reading one through its parser,
// replacing one atomically, and the pretty layout of a map field.

#include <exception>
#include <map>
#include <string>
#include <string_view>

#include "common/json_record.h"
#include "common/result.h"
#include "platform/files.h"

namespace vc {

// A file of the data folder through `parse`; parse("") gives the default when it is unreadable.
template <class Parse>
auto load_data_file(char const* name, Parse parse) -> decltype(parse(std::string_view{})) {
    try {
        auto bytes = read_file(data_dir() / name);
        return bytes ? parse(*bytes) : parse(std::string_view{});
    } catch (std::exception const&) {
        return parse(std::string_view{});
    }
}

// Replaces a file of the data folder with text(record).
template <class Record, class Text>
Result<void> save_data_file(char const* name, Record const& record, Text text) {
    try {
        return write_atomic(data_dir() / name, text(record));
    } catch (std::exception const& error) {
        return failure(error.what());
    }
}

// An ordered map as a pretty object at `level`; write(out, value, level + 1) writes each value.
template <class T, class Write>
void append_map(std::string& out, std::map<std::string, T> const& map, int level, Write write) {
    if (map.empty()) {
        out += "{}";
        return;
    }
    PrettyRecord record(out, level);
    for (auto const& [key, value] : map) {
        record.member(key);
        write(out, value, level + 1);
    }
    record.close();
}

}  // namespace vc
