/*
 * Compares read_file_in_memory with read_file over empty, binary, large, linked and special paths.
 * It also checks that release_before hands back leading pages while the later bytes and the size
 * stay.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/file_in_memory.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The 23-byte cycle does not divide a page or a MiB, so a chunk read at the wrong offset would not
// match.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

// Whatever read_file gives, read_file_in_memory gives too: the same bytes or the same failure.
TEST(FileInMemory, ReadLikeReadFile) {
    TempDir dir;
    test::write_file(dir / "empty", "");
    test::write_file(dir / "small", std::string("a\0b\xff", 4));
    test::write_file(dir / "large", pattern(5 * kMiB + 17));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_symlink(dir / "large", dir / "link");
    // A missing path, a folder, a FIFO, device files and files under /proc must give what
    // read_file gives, down to its error text and OS error.
    std::vector<fs::path> paths{dir / "empty", dir / "small", dir / "large", dir / "link", dir / "missing",
                                dir.path(),    dir / "fifo",  dir / "zero",  "/dev/null",  "/proc/self/mem"};
    // A file whose size the system gives as 0 though it holds several pages: read on past it.
    if (fs::exists("/proc/crypto")) paths.emplace_back("/proc/crypto");
    for (auto const& path : paths) {
        auto expected = read_file(path);
        auto pages = read_file_in_memory(path);
        ASSERT_EQ(pages.ok(), expected.ok()) << path;
        if (expected) {
            EXPECT_EQ(pages->bytes(), *expected) << path;
        } else {
            EXPECT_EQ(pages.error(), expected.error()) << path;
            EXPECT_EQ(pages.failure().os_error, expected.failure().os_error) << path;
        }
    }
}

TEST(FileInMemory, ReleasedPagesGoBackAndTheRestStays) {
    TempDir dir;
    std::string const bytes = pattern(9 * kMiB + 5);
    test::write_file(dir / "f", bytes);
    auto pages = read_file_in_memory(dir / "f");
    ASSERT_TRUE(pages);
    pages->release_before(kMiB);  // less than one run: nothing goes yet
    EXPECT_EQ(pages->bytes(), bytes);

    // After releasing up to 5 MiB, the first 4 MiB read as zeros and the bytes from 5 MiB on are
    // intact. The MiB between is not checked.
    pages->release_before(5 * kMiB);
    std::string_view const now = pages->bytes();
    ASSERT_EQ(now.size(), bytes.size());
    EXPECT_EQ(now.substr(5 * kMiB), std::string_view(bytes).substr(5 * kMiB));
    EXPECT_EQ(now.substr(0, 4 * kMiB), std::string(4 * kMiB, '\0')) << "the first runs were handed back";
    // A point below what was already released, or past the end, changes neither the bytes nor the
    // size.
    pages->release_before(2 * kMiB);  // behind what went already
    pages->release_before(bytes.size() + kMiB);
    EXPECT_EQ(pages->bytes().size(), bytes.size());

    // Moving takes the pages, and the moved-from object then shows no bytes.
    FileInMemory moved = std::move(*pages);
    EXPECT_EQ(moved.bytes().substr(9 * kMiB), std::string_view(bytes).substr(9 * kMiB));
    EXPECT_TRUE(pages->bytes().empty());
}

}  // namespace
}  // namespace vc
