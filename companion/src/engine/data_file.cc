#include "engine/data_file.h"

#include <map>
#include <mutex>

#include "platform/console.h"

namespace vc {
namespace {

// The unusable files this process read and has not yet kept aside, each with the identity of
// the file read. The engine's files are read and written by one thread, but tests and tools may
// load from others.
struct UnusableFiles {
    std::mutex mutex;
    std::map<std::filesystem::path, FileIdentity> read;
};

UnusableFiles& unusable_files() {
    static UnusableFiles files;
    return files;
}

// Keeps a noted unusable file at `path` as "{name}.bad" when it is still the file read; success
// when none is noted, or the file is gone or was replaced since (by another run, which keeps
// its own damaged copy). The file stays at `path` too, for write_atomic to replace.
Result<void> keep_unusable(std::filesystem::path const& path) {
    UnusableFiles& files = unusable_files();
    std::lock_guard lock(files.mutex);
    auto noted = files.read.find(path);
    if (noted == files.read.end()) return success();
    std::filesystem::path kept = path;
    kept += ".bad";
    auto outcome = keep_file_if_unchanged(path, noted->second, kept);
    if (!outcome) {
        std::string text =
            "could not keep the unreadable file as " + kept.filename().string() + ": " + outcome.failure().message;
        write_stderr("velmora-companion: " + path.string() + ": " + text + "\n");
        return failure(std::move(text), outcome.failure().os_error);
    }
    if (*outcome == KeepOutcome::kept) {
        write_stderr("velmora-companion: " + path.string() + " could not be read; kept as " + kept.string() + "\n");
    } else if (*outcome == KeepOutcome::changed) {
        write_stderr("velmora-companion: " + path.string() +
                     " could not be read, but another writer has written it since; nothing kept as " +
                     kept.filename().string() + "\n");
    }
    files.read.erase(noted);
    return success();
}

}  // namespace

void note_unusable_data_file(std::filesystem::path const& path, FileIdentity const& identity) {
    UnusableFiles& files = unusable_files();
    std::lock_guard lock(files.mutex);
    files.read.insert_or_assign(path, identity);
}

Result<void> replace_data_file(char const* name, std::string_view bytes) {
    auto const path = data_dir() / name;
    if (auto kept = keep_unusable(path); !kept) return kept;
    return write_atomic(path, bytes);
}

}  // namespace vc
