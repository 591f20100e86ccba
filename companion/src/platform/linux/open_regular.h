#pragma once
// Opening and reading a file the way the program reads every file: without waiting, and only
// when it is a regular file. Internal to src/platform/linux/.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>

#include "common/result.h"
#include "platform/linux/os_error.h"

namespace vc {

struct OpenFile {
    int fd = -1;
    std::size_t size = 0;  // the size fstat gave; the file may change while it is read
};

// The descriptor of a regular file (or a link to one). Without O_NONBLOCK opening a FIFO
// waits for a writer; O_NOCTTY keeps a terminal from becoming the process's own. Anything
// other than a regular file fails before a byte is read: "not a regular file" (error code 0),
// or EISDIR for a folder.
inline Result<OpenFile> open_regular_file(std::filesystem::path const& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return os_failure(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        return os_failure(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode)) return os_failure(EISDIR);
        return failure("not a regular file");
    }
    return OpenFile{fd, info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0};
}

// One read(2) of at most `room` bytes into `into`, again when a signal interrupts it: the
// number of bytes read, 0 at the end of the file.
inline Result<std::size_t> read_some(int fd, char* into, std::size_t room) {
    for (;;) {
        ssize_t n = ::read(fd, into, room);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return os_failure(errno);
    }
}

}  // namespace vc
