#include "engine/data_file.h"

#include <mutex>
#include <set>
#include <system_error>

#include "platform/console.h"

namespace vc {
namespace {

// The unusable files this process read and has not yet kept aside. The engine's files are
// read and written by one thread, but tests and tools may load from others.
struct UnusableFiles {
    std::mutex mutex;
    std::set<std::filesystem::path> paths;
};

UnusableFiles& unusable_files() {
    static UnusableFiles files;
    return files;
}

// Renames a noted unusable file at `path` to "{name}.bad"; success when none is noted or the
// file is gone. A rename keeps the bytes whole whatever happens: the file is under one name
// or the other.
Result<void> keep_unusable(std::filesystem::path const& path) {
    UnusableFiles& files = unusable_files();
    std::lock_guard lock(files.mutex);
    auto noted = files.paths.find(path);
    if (noted == files.paths.end()) return success();
    std::filesystem::path kept = path;
    kept += ".bad";
    std::error_code error;
    std::filesystem::rename(path, kept, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        std::string text = "could not keep the unreadable file as " + kept.filename().string() + ": " + error.message();
        write_stderr("velmora-companion: " + path.string() + ": " + text + "\n");
        return failure(std::move(text), error.value());
    }
    if (!error)
        write_stderr("velmora-companion: " + path.string() + " could not be read; kept as " + kept.string() + "\n");
    files.paths.erase(noted);
    return success();
}

}  // namespace

void note_unusable_data_file(std::filesystem::path const& path) {
    UnusableFiles& files = unusable_files();
    std::lock_guard lock(files.mutex);
    files.paths.insert(path);
}

Result<void> replace_data_file(char const* name, std::string_view bytes) {
    auto const path = data_dir() / name;
    if (auto kept = keep_unusable(path); !kept) return kept;
    return write_atomic(path, bytes);
}

}  // namespace vc
