// The URL opener against a handler of the test's own, registered as the desktop's default for
// a scheme of its own: the handler writes the address it was given into a FIFO.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/gtk/gtk_shell.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

using test::EnvGuard;
using test::TempDir;

// What arrives in the FIFO before the handler closes it; gives up after 20 s.
std::string read_fifo(int fd) {
    std::string got;
    char buffer[256];
    while (got.find('\n') == std::string::npos) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 20000) <= 0) break;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(UrlOpener, StartsTheSchemesDefaultHandlerOrSaysWhyNot) {
    TempDir tmp;
    EnvGuard home("HOME", tmp.path().string()), data("XDG_DATA_HOME", (tmp / "data").string()),
        dirs("XDG_DATA_DIRS", (tmp / "no-system").string()), config("XDG_CONFIG_HOME", (tmp / "config").string()),
        config_dirs("XDG_CONFIG_DIRS", (tmp / "no-system").string());
    auto fifo = tmp / "opened";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    test::write_file(tmp / "opener", "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + fifo.string() + "'\n");
    ::chmod((tmp / "opener").c_str(), 0755);
    test::write_file(tmp / "data" / "applications" / "vc-opener.desktop",
                     "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + (tmp / "opener").string() +
                         " %u\nMimeType=x-scheme-handler/vctest;\n");
    test::write_file(tmp / "config" / "mimeapps.list",
                     "[Default Applications]\nx-scheme-handler/vctest=vc-opener.desktop\n");

    // Opened for reading and writing, so the wait below never sees an end before the handler.
    int fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto shell = make_gtk_shell();
    auto opened = shell->open_url("vctest://corvath.pro/addon?ref=companion");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(read_fifo(fd), "vctest://corvath.pro/addon?ref=companion\n");
    ::close(fd);

    auto refused = shell->open_url("vcnohandler://x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("cannot open vcnohandler://x: ", 0), 0u) << refused.error();
}

}  // namespace
}  // namespace vc
