#pragma once
// The operating-system services the engine leans on: where the program keeps its files,
// how files reach the disk, the clock, and how a path of the add-on's files is shown.
// Each backend (src/platform/<os>/) implements these; none keeps state between calls.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vc {

// The name of the program's folder below the user's application-data folder.
inline constexpr char kAppId[] = "pro.corvath.velmora";

// VC_HOME as the platform's raw text; nullopt when unset or empty.
std::optional<std::filesystem::path> home_from_env();

// The data folder, worked out anew on every call; never created here.
// VC_HOME unchanged when given; else the user's data folder (on Linux $XDG_DATA_HOME, by
// default $HOME/.local/share) joined with kAppId; else the temporary folder joined with kAppId.
std::filesystem::path data_dir();

// Replaces the file at `path` with exactly `bytes`: parent folders created, a temporary file
// ".{name}.{pid}.tmp" beside the target written and flushed to disk, then renamed over the
// target. A reader sees the whole old file or the whole new one. The failure carries the
// operating system's error code and its message; after a failed write, flush or rename the
// temporary file is removed and the target keeps its old contents.
Result<void> write_atomic(std::filesystem::path const& path, std::string_view bytes);

// The steps of write_atomic, in the order it takes them.
enum class WriteStep {
    make_folder,  // creating the target's missing parent folders
    open,         // creating the temporary file
    write,        // writing the bytes into it
    flush,        // flushing it to the disk
    rename,       // renaming it over the target
    done,         // the rename succeeded: the new file is in place
};

// A hand in write_atomic for tests and test tools, to make a step fail or to stop there.
// While one is installed it is called before each step of every write_atomic and once after
// its successful rename (`done`). A non-zero return makes that step fail with that error code
// as if the system had refused it; the return is ignored for `done`. It runs on the writing
// thread and must not call write_atomic itself. The program installs none.
class WriteHook {
public:
    virtual ~WriteHook() = default;
    virtual int at(WriteStep step, std::filesystem::path const& target) = 0;
};

// Installs `hook` for the whole process (nullptr removes it) and returns the one it replaces.
// The hook must outlive its installation; install it before other threads start writing.
WriteHook* set_write_hook(WriteHook* hook);

// Removes the temporary files ".{name}.{pid}.tmp" that write_atomic left in `folder` (not
// below it) when the process `pid` no longer runs: those of crashed or killed runs. The files
// of running processes, this one included, are kept. Returns how many files were removed;
// a folder that cannot be listed removes nothing.
std::size_t remove_dead_temp_files(std::filesystem::path const& folder);

// True when a process with the id `pid` runs on this machine (also one this user may not
// signal); false for ids that cannot name a process.
bool process_runs(std::int64_t pid);

// The temporary file write_atomic uses for `path`: ".{name}.{pid}.tmp" in the same folder,
// the name being "file" when the target's name is missing or not valid UTF-8.
std::filesystem::path atomic_temp_path(std::filesystem::path const& path);

// The whole file as bytes; the failure carries the operating system's error code and message.
// Only a regular file (or a link to one) is read: it is opened without waiting, so a FIFO never
// blocks, and anything other than a regular file fails without a byte being read ("not a
// regular file", error code 0; a folder gives EISDIR), so a device such as /dev/zero is never
// read without end.
Result<std::string> read_file(std::filesystem::path const& path);

// Which file a name held when it was read: the file system's device and inode, with the size
// and modification time the file had. A file put in its place (even one of the same size and
// time) or changed where it lies gives another identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    friend bool operator==(FileIdentity const&, FileIdentity const&) = default;
};

struct IdentifiedBytes {
    std::string bytes;
    FileIdentity identity;  // of the file the bytes were read from, once they were all read
};

// read_file, with the identity of the very file that was open for the read (not a second look
// by name, which another writer could have replaced in between).
Result<IdentifiedBytes> read_identified_file(std::filesystem::path const& path);

enum class KeepOutcome {
    kept,     // the file at `path` is now also at `kept`
    changed,  // `path` names another file than the one read (or no regular file): nothing kept
    gone,     // nothing is at `path` any more: nothing kept
};

// Keeps the file at `path` under the name `kept` (replacing a file there) when it is still the
// file `identity` names, in one step that cannot take another file: the file is opened by name
// without following a link, compared, and exactly that open file gets the second name. `path`
// itself stays as it is. A file written at `path` since the read is never taken, so what another
// writer left at `kept` stays. The failure carries the operating system's error code (`kept` is
// a folder, the file system has no hard links, ...); nothing is changed then.
Result<KeepOutcome> keep_file_if_unchanged(std::filesystem::path const& path, FileIdentity const& identity,
                                           std::filesystem::path const& kept);

// The path as shown to the user, the folder after each WTF/Account pair shown as "<account>".
std::string display_path(std::filesystem::path const& path);

}  // namespace vc
