#include "platform/console.h"

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace vc {
namespace {

void write_all(int fd, std::string_view text) {
    // One write normally takes the whole text; the loop only finishes a write that a signal
    // or a full pipe cut short.
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

void prepare_console_output() {
    std::signal(SIGPIPE, SIG_IGN);
}

void write_stdout(std::string_view text) {
    write_all(STDOUT_FILENO, text);
}

void write_stderr(std::string_view text) {
    write_all(STDERR_FILENO, text);
}

}  // namespace vc
