#pragma once
// Gzip compression of a whole byte string in memory.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace vc {

// One gzip member (RFC 1952): the fixed header 1F 8B 08 00 00 00 00 00 00 FF (deflate, no
// flags, no time, OS unknown), the raw deflate stream of `bytes` at level 6, then the CRC-32
// and the length mod 2^32, both little-endian. The same input always gives the same output.
// Throws std::bad_alloc only when memory runs out, like any allocation.
std::string gzip_bytes(std::string_view bytes);

// Room for the raw stream, kept between calls by a caller that compresses many inputs so that
// each call need not take fresh memory from the system.
struct GzipRoom {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
};
std::string gzip_bytes(std::string_view bytes, GzipRoom& room);

}  // namespace vc
