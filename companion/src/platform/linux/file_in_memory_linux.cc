// FileInMemory on Linux: a private anonymous mapping, read into with read(2) and handed back with
// MADV_DONTNEED.

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/file_in_memory.h"
#include "platform/linux/open_regular.h"
#include "platform/linux/os_error.h"

namespace vc {
namespace {

constexpr std::size_t kRun = std::size_t{2} << 20;  // memory goes back in runs of this size

std::size_t page_size() {
    static std::size_t const size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t round_up(std::size_t n, std::size_t unit) {
    return (n + unit - 1) / unit * unit;
}

// `bytes` (a whole number of pages) of fresh memory. A large buffer starts on a huge-page
// boundary and asks for huge pages: memory touched for the first time costs a fault per page,
// and far fewer faults per byte with them; runs of kRun from the start are then whole huge
// pages, which go back without splitting. The system may refuse huge pages, which changes
// nothing else.
char* map_anonymous(std::size_t bytes) {
    bool const large = bytes >= kRun;
    std::size_t const slack = large ? kRun : 0;
    void* p =
        ::mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* const start = static_cast<char*>(p);
    if (!large) return start;
    std::size_t const head = (kRun - reinterpret_cast<std::uintptr_t>(start) % kRun) % kRun;
    if (head > 0) ::munmap(start, head);
    if (slack - head > 0) ::munmap(start + head + bytes, slack - head);
    (void)::madvise(start + head, bytes, MADV_HUGEPAGE);
    return start + head;
}

}  // namespace

FileInMemory::~FileInMemory() {
    if (data_) ::munmap(data_, mapped_);
}

FileInMemory::FileInMemory(FileInMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)),
      released_(std::exchange(other.released_, 0)) {}

FileInMemory& FileInMemory::operator=(FileInMemory&& other) noexcept {
    if (this != &other) {
        if (data_) ::munmap(data_, mapped_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
        released_ = std::exchange(other.released_, 0);
    }
    return *this;
}

void FileInMemory::release_before(std::size_t offset) {
    std::size_t const end = offset / kRun * kRun;
    if (!data_ || end <= released_ || end > mapped_) return;
    (void)::madvise(data_ + released_, end - released_, MADV_DONTNEED);
    released_ = end;
}

Result<FileInMemory> read_file_in_memory(std::filesystem::path const& path) {
    auto opened = open_regular_file(path);
    if (!opened) return opened.failure();
    int const fd = opened->fd;
    FileInMemory pages;
    // One byte of room beyond the size fstat gave, so that the read that finds the end needs
    // no more memory; a file that grows meanwhile is read on into a larger mapping.
    std::size_t want = round_up(opened->size + 1, page_size());
    for (;;) {
        if (pages.size_ == pages.mapped_) {
            char* grown = pages.data_ ? static_cast<char*>(::mremap(pages.data_, pages.mapped_, want, MREMAP_MAYMOVE))
                                      : map_anonymous(want);
            if (grown == nullptr || grown == MAP_FAILED) {
                ::close(fd);
                return os_failure(ENOMEM);
            }
            pages.data_ = grown;
            pages.mapped_ = want;
            want *= 2;
        }
        auto n = read_some(fd, pages.data_ + pages.size_, pages.mapped_ - pages.size_);
        if (!n) {
            ::close(fd);
            return n.failure();
        }
        if (*n == 0) break;
        pages.size_ += *n;
    }
    ::close(fd);
    return pages;
}

}  // namespace vc
