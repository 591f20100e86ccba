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
// the wrong shape) is noted for this process with the identity of the file read; before a
// later replace_data_file writes over it, that file is kept as "{name}.bad" beside itself
// (replacing an older one), so its bytes are kept whole. Only that very file is kept: one that
// another writer (another run of the program) put there since is not, and the damaged copy
// that writer kept stays. A missing or unreadable file is not noted: there is nothing to keep.
void note_unusable_data_file(std::filesystem::path const& path, FileIdentity const& identity);

// Replaces data_dir()/name with `bytes` through write_atomic, after keeping a noted unusable
// file aside. When it cannot be kept aside the file is left as it is and the failure returned
// (the next save tries again); a file gone or replaced meanwhile has nothing to keep.
Result<void> replace_data_file(char const* name, std::string_view bytes);

// A file of the data folder through `read`, which gives nullopt for bytes that are no usable
// record; a missing, unreadable or unusable file gives Record{}.
template <class Record, class Read>
Record load_data_file(char const* name, Read read) {
    try {
        auto const path = data_dir() / name;
        auto file = read_identified_file(path);
        if (!file) return Record{};
        std::optional<Record> record = read(file->bytes);
        if (record) return std::move(*record);
        note_unusable_data_file(path, file->identity);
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
