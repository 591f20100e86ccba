// The file services of platform/files.h on Linux.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/ascii.h"
#include "common/utf8.h"
#include "platform/files.h"
#include "platform/linux/open_regular.h"
#include "platform/linux/os_error.h"

namespace vc {
namespace {

// An environment variable's value, nullopt when unset or empty.
std::optional<std::string> env_text(char const* name) {
    char const* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) return os_failure(EIO);  // the system took no byte at all
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return success();
}

}  // namespace

std::optional<std::filesystem::path> home_from_env() {
    if (auto value = env_text("VC_HOME")) return std::filesystem::path(*value);
    return std::nullopt;
}

std::filesystem::path data_dir() {
    if (auto home = home_from_env()) return *home;
    // XDG base directories: a relative XDG_DATA_HOME is to be ignored.
    if (auto xdg = env_text("XDG_DATA_HOME"); xdg && xdg->front() == '/') {
        return std::filesystem::path(*xdg) / kAppId;
    }
    if (auto user_home = env_text("HOME")) return std::filesystem::path(*user_home) / ".local" / "share" / kAppId;
    auto temp = env_text("TMPDIR").value_or("/tmp");
    return std::filesystem::path(temp) / kAppId;
}

std::filesystem::path atomic_temp_path(std::filesystem::path const& path) {
    std::string name = path.filename().native();
    if (name.empty() || !is_valid_utf8(name)) name = "file";
    return path.parent_path() / ("." + name + "." + std::to_string(::getpid()) + ".tmp");
}

namespace {

std::atomic<WriteHook*> write_hook{nullptr};

// The hook's answer for `step`: 0 to go on, else the error code the step fails with.
int hook_error(WriteHook* hook, WriteStep step, std::filesystem::path const& target) {
    return hook != nullptr ? hook->at(step, target) : 0;
}

// Closes the unfinished temporary file, removes it and gives the failure of `error`.
Failure discard(int fd, std::filesystem::path const& temp, int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return os_failure(error);
}

}  // namespace

WriteHook* set_write_hook(WriteHook* hook) {
    return write_hook.exchange(hook, std::memory_order_acq_rel);
}

Result<void> write_atomic(std::filesystem::path const& path, std::string_view bytes) {
    WriteHook* const hook = write_hook.load(std::memory_order_acquire);
    if (int error = hook_error(hook, WriteStep::make_folder, path)) return os_failure(error);
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return failure(ec.message(), ec.value());
    }
    std::filesystem::path temp;
    try {
        temp = atomic_temp_path(path);
    } catch (std::exception const&) {
        return failure("cannot name the temporary file", ENOMEM);
    }
    if (int error = hook_error(hook, WriteStep::open, path)) return os_failure(error);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_failure(errno);
    if (int error = hook_error(hook, WriteStep::write, path)) return discard(fd, temp, error);
    if (auto written = write_all(fd, bytes); !written) return discard(fd, temp, written.failure().os_error);
    if (int error = hook_error(hook, WriteStep::flush, path)) return discard(fd, temp, error);
    if (::fsync(fd) != 0) return discard(fd, temp, errno);
    if (::close(fd) != 0 && errno != EINTR) {
        int error = errno;
        ::unlink(temp.c_str());
        return os_failure(error);
    }
    int error = hook_error(hook, WriteStep::rename, path);
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return os_failure(error);
    }
    (void)hook_error(hook, WriteStep::done, path);
    return success();
}

namespace {

// Closes a descriptor when it goes.
struct Descriptor {
    int fd;
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor() { ::close(fd); }
    Descriptor(Descriptor const&) = delete;
    Descriptor& operator=(Descriptor const&) = delete;
};

// The rest of an open file, `size` bytes foreseen.
Result<std::string> read_to_end(int fd, std::size_t size) {
    std::string bytes;
    bytes.reserve(size);
    char buffer[1 << 16];
    for (;;) {
        auto n = read_some(fd, buffer, sizeof buffer);
        if (!n) return n.failure();
        if (*n == 0) return bytes;
        bytes.append(buffer, *n);
    }
}

FileIdentity identity_of(struct stat const& info) {
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                        static_cast<std::int64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
                        static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

// Gives the open file `fd` the new name `to` (which must not exist): 0, else the error code.
// Through /proc/self/fd, which needs no privilege; without /proc, AT_EMPTY_PATH, which needs
// CAP_DAC_READ_SEARCH. Either refuses (ENOENT) a file that no name holds any more.
int link_open_file(int fd, std::filesystem::path const& to) {
    std::string const self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    int error = errno;
    if (error != ENOENT) return error;
    if (::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
}

}  // namespace

Result<std::string> read_file(std::filesystem::path const& path) {
    auto opened = open_regular_file(path);
    if (!opened) return opened.failure();
    Descriptor const file(opened->fd);
    return read_to_end(file.fd, opened->size);
}

Result<IdentifiedBytes> read_identified_file(std::filesystem::path const& path) {
    auto opened = open_regular_file(path);
    if (!opened) return opened.failure();
    Descriptor const file(opened->fd);
    auto bytes = read_to_end(file.fd, opened->size);
    if (!bytes) return bytes.failure();
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return os_failure(errno);
    return IdentifiedBytes{std::move(*bytes), identity_of(info)};
}

Result<KeepOutcome> keep_file_if_unchanged(std::filesystem::path const& path, FileIdentity const& identity,
                                           std::filesystem::path const& kept) {
    // O_PATH opens no file for reading: a FIFO or a device at the name is never opened, and a
    // link is itself the file opened (O_NOFOLLOW), so it is no regular file below.
    int const fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return KeepOutcome::gone;
        return os_failure(errno);
    }
    Descriptor const file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return os_failure(errno);
    if (!S_ISREG(info.st_mode) || identity_of(info) != identity) return KeepOutcome::changed;

    // Exactly the open file gets a temporary name beside `kept`, which then replaces `kept`.
    std::filesystem::path temp;
    try {
        temp = atomic_temp_path(kept);
    } catch (std::exception const&) {
        return failure("cannot name the temporary file", ENOMEM);
    }
    ::unlink(temp.c_str());  // one an earlier process of this id left
    if (int error = link_open_file(fd, temp)) {
        if (error == EPERM || error == EOPNOTSUPP) {
            // A file system without hard links (FAT, some network and FUSE ones): the name
            // itself moves, a moment after it was seen to hold the file read.
            if (::rename(path.c_str(), kept.c_str()) != 0) return os_failure(errno);
            return KeepOutcome::kept;
        }
        if (error != ENOENT) return os_failure(error);
        if (::fstat(fd, &info) == 0 && info.st_nlink == 0) return KeepOutcome::gone;  // removed meanwhile
        return failure("the open file cannot be given a name without /proc", ENOENT);
    }
    int const renamed = ::rename(temp.c_str(), kept.c_str()) == 0 ? 0 : errno;
    // When `kept` already is this file, rename leaves both names as they are.
    ::unlink(temp.c_str());
    if (renamed != 0) return os_failure(renamed);
    return KeepOutcome::kept;
}

bool process_runs(std::int64_t pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    // Signal 0 only asks: EPERM means the process runs under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

namespace {

// The process id in a temporary file's name ".{name}.{pid}.tmp", or nullopt for any other name.
std::optional<std::int64_t> temp_file_pid(std::string_view name) {
    constexpr std::string_view kSuffix = ".tmp";
    if (name.size() < 1 + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    std::size_t const dot = name.rfind('.');
    if (dot == std::string_view::npos || dot < 2) return std::nullopt;  // a name before the pid
    std::string_view const digits = name.substr(dot + 1);
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::int64_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

}  // namespace

std::size_t remove_dead_temp_files(std::filesystem::path const& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return 0;
    std::int64_t const own = ::getpid();
    std::size_t removed = 0;
    for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        auto pid = temp_file_pid(it->path().filename().native());
        if (!pid || *pid == own || process_runs(*pid)) continue;
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) continue;
        if (std::filesystem::remove(it->path(), entry_ec)) ++removed;
    }
    return removed;
}

std::string display_path(std::filesystem::path const& path) {
    std::string_view text = path.native();
    bool rooted = !text.empty() && text.front() == '/';
    std::vector<std::string_view> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view name = text.substr(start, end - start);
        // A leading "." of a relative path stays; elsewhere "." and empty names drop out.
        if (!name.empty() && (name != "." || (!rooted && start == 0))) names.push_back(name);
        start = end + 1;
    }
    std::string shown = rooted ? "/" : "";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) shown.push_back('/');
        if (i >= 2 && ascii_equal_ignoring_case(names[i - 1], "Account") &&
            ascii_equal_ignoring_case(names[i - 2], "WTF")) {
            shown += "<account>";
        } else {
            shown += names[i];
        }
    }
    return utf8_lossy(shown);
}

}  // namespace vc
