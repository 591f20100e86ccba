#pragma once
// Gzip compression of a whole byte string in memory.

#include <string>
#include <string_view>

namespace vc {

// One gzip member (RFC 1952): the fixed header 1F 8B 08 00 00 00 00 00 00 FF (deflate, no
// flags, no time, OS unknown), the raw deflate stream of `bytes` at level 6, then the CRC-32
// and the length mod 2^32, both little-endian. The same input always gives the same output.
// Throws std::bad_alloc only when memory runs out, like any allocation.
std::string gzip_bytes(std::string_view bytes);

}  // namespace vc
