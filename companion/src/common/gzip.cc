#include "common/gzip.h"

#include <libdeflate.h>

#include <cstdint>
#include <memory>
#include <new>

namespace vc {
namespace {

constexpr unsigned char kHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
constexpr int kLevel = 6;

void append_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Owns the compressor so that every return path frees it.
struct Compressor {
    libdeflate_compressor* c = libdeflate_alloc_compressor(kLevel);
    Compressor() {
        if (c == nullptr) throw std::bad_alloc();
    }
    ~Compressor() { libdeflate_free_compressor(c); }
    Compressor(Compressor const&) = delete;
    Compressor& operator=(Compressor const&) = delete;
};

}  // namespace

// libdeflate compresses the whole input in one call, into room for the worst case that is
// never filled in advance (only what the stream takes is touched); the member is then made at
// its exact size, so that a plan holding many of them holds no spare room. Each thread keeps
// its compressor (its tables are a few hundred KiB) for the next call.
std::string gzip_bytes(std::string_view bytes) {
    GzipRoom room;
    return gzip_bytes(bytes, room);
}

std::string gzip_bytes(std::string_view bytes, GzipRoom& room) {
    thread_local Compressor deflater;
    std::size_t const bound = libdeflate_deflate_compress_bound(deflater.c, bytes.size());
    if (room.size < bound) {
        room.bytes.reset();
        room.bytes = std::make_unique_for_overwrite<char[]>(bound);
        room.size = bound;
    }
    std::size_t const size =
        libdeflate_deflate_compress(deflater.c, bytes.data(), bytes.size(), room.bytes.get(), bound);
    // The bound always holds the stream: 0 (no room) cannot happen.
    std::string out;
    out.reserve(sizeof kHeader + size + 8);
    out.append(kHeader, kHeader + sizeof kHeader);
    out.append(room.bytes.get(), size);
    append_le32(out, static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size())));
    append_le32(out, static_cast<std::uint32_t>(bytes.size() & 0xFFFFFFFFu));
    return out;
}

}  // namespace vc
