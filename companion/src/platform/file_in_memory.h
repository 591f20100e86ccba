#pragma once
// A whole file read into memory of its own, whose pages a reader that is done with them can
// hand back to the system while it goes on reading the rest. The memory is anonymous, never
// a mapping of the file: the game truncates and rewrites its saved variables, and a mapped
// file that shrinks under its reader faults.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace vc {

class FileInMemory {
public:
    FileInMemory() = default;
    ~FileInMemory();
    FileInMemory(FileInMemory&& other) noexcept;
    FileInMemory& operator=(FileInMemory&& other) noexcept;
    FileInMemory(FileInMemory const&) = delete;
    FileInMemory& operator=(FileInMemory const&) = delete;

    // The file's bytes as they were read. Those before the point given to release_before may
    // read as zero bytes.
    std::string_view bytes() const { return {data_ ? data_ : "", size_}; }

    // Hands the whole pages before `offset` back to the system; the caller will not read
    // them again. Small steps are gathered: memory goes back in runs of a few MiB.
    void release_before(std::size_t offset);

private:
    friend Result<FileInMemory> read_file_in_memory(std::filesystem::path const& path);

    char* data_ = nullptr;
    std::size_t size_ = 0;      // bytes read
    std::size_t mapped_ = 0;    // bytes of memory held
    std::size_t released_ = 0;  // bytes from the start handed back
};

// The whole file, by the rules of read_file (only a regular file, opened without waiting),
// with the same failures.
Result<FileInMemory> read_file_in_memory(std::filesystem::path const& path);

}  // namespace vc
