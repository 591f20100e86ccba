#include "common/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vc {
namespace {

constexpr unsigned char kHeader[10] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
constexpr int kLevel = 6;
constexpr int kRawWindowBits = -15;  // negative: a bare deflate stream, the header is ours
constexpr int kMemLevel = 8;         // zlib's default

void append_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Owns the deflate state so that every return path ends it.
struct Deflater {
    z_stream z{};
    Deflater() {
        if (deflateInit2(&z, kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~Deflater() { deflateEnd(&z); }
    Deflater(Deflater const&) = delete;
    Deflater& operator=(Deflater const&) = delete;
};

}  // namespace

std::string gzip_bytes(std::string_view bytes) {
    Deflater d;
    std::string out(kHeader, kHeader + sizeof kHeader);
    // A quarter of the input holds typical JSON in one deflate call; the buffer grows to
    // zlib's worst-case bound only for input that compresses worse.
    std::size_t room = bytes.size() / 4 + 64;
    std::size_t used = out.size();
    out.resize(used + room);

    auto const* next_in = reinterpret_cast<unsigned char const*>(bytes.data());
    std::size_t left_in = bytes.size();
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (out.size() - used < 64) {
            // deflateBound covers the whole input, so after one growth this branch is rare.
            std::size_t bound = deflateBound(&d.z, static_cast<uLong>(std::min<std::size_t>(bytes.size(), ULONG_MAX)));
            out.resize(std::max(out.size() * 2, sizeof kHeader + bound + 64));
        }
        uInt const in_now = static_cast<uInt>(std::min<std::size_t>(left_in, UINT_MAX));
        uInt const out_now = static_cast<uInt>(std::min<std::size_t>(out.size() - used, UINT_MAX));
        d.z.next_in = const_cast<unsigned char*>(next_in);
        d.z.avail_in = in_now;
        d.z.next_out = reinterpret_cast<unsigned char*>(out.data() + used);
        d.z.avail_out = out_now;
        bool const last = in_now == left_in;
        status = deflate(&d.z, last ? Z_FINISH : Z_NO_FLUSH);
        // Short of the end, deflate stops only for want of room (Z_OK, Z_BUF_ERROR); a
        // stream error means a corrupted state, which no input can cause.
        if (status == Z_STREAM_ERROR) std::abort();
        next_in += in_now - d.z.avail_in;
        left_in -= in_now - d.z.avail_in;
        used += out_now - d.z.avail_out;
    }
    out.resize(used);
    append_le32(out, static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size())));
    append_le32(out, static_cast<std::uint32_t>(bytes.size() & 0xFFFFFFFFu));
    return out;
}

}  // namespace vc
