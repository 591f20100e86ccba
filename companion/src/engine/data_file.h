#pragma once
// What the engine's record files in the data folder share: reading one through its parser,
// replacing one atomically (an unusable one kept aside first), and the pretty layout of a map
// field.

#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_record.h"
#include "common/result.h"
#include "platform/files.h"

namespace vc {

// A file of the data folder that was read but whose bytes were no usable record (broken JSON,
// the wrong shape) is noted for this process; before a later replace_data_file writes over
// it, the file is renamed to "{name}.bad" beside itself (replacing an older one), so its bytes
// are kept whole. A missing or unreadable file is not noted: there is nothing of it to keep.
void note_unusable_data_file(std::filesystem::path const& path);

// Replaces data_dir()/name with `bytes` through write_atomic, after keeping a noted unusable
// file aside. When it cannot be kept aside the file is left as it is and the failure returned
// (the next save tries again); a file gone meanwhile has nothing to keep.
Result<void> replace_data_file(char const* name, std::string_view bytes);

// A file of the data folder through `read`, which gives nullopt for bytes that are no usable
// record; a missing, unreadable or unusable file gives Record{}.
template <class Record, class Read>
Record load_data_file(char const* name, Read read) {
    try {
        auto const path = data_dir() / name;
        auto bytes = read_file(path);
        if (!bytes) return Record{};
        std::optional<Record> record = read(*bytes);
        if (record) return std::move(*record);
        note_unusable_data_file(path);
    } catch (std::exception const&) {
    }
    return Record{};
}

// Replaces a file of the data folder with text(record).
template <class Record, class Text>
Result<void> save_data_file(char const* name, Record const& record, Text text) {
    try {
        return replace_data_file(name, text(record));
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
