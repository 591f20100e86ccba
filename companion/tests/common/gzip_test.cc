/*
 * Checks gzip_bytes, which wraps its input in one gzip member. The tests cover the fixed header,
 * the CRC-32 and length trailer, identical output for identical input, and round trips through
 * zlib (test::gunzip) and the system's gzip program, for inputs from empty to 12 MiB.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "common/gzip.h"
#include "support/temp_dir.h"
#include "support/test_site.h"

namespace vc {
namespace {

// Lowercase hex, high nibble first: byte 31 gives "1f".
std::string hex(std::string_view bytes) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Reads four bytes as a little-endian 32-bit value, so the gzip trailer fields can be compared:
// bytes 01 00 00 00 give 1.
std::uint32_t le32(std::string_view four) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(four[static_cast<std::size_t>(i)]);
    return v;
}

// The same bytes through the system's gzip program, or nullopt when it refused them.
std::optional<std::string> system_gunzip(std::string_view gz) {
    test::TempDir dir;
    test::write_file(dir / "in.gz", gz);
    std::string command = "gzip -dc '" + (dir / "in.gz").string() + "' > '" + (dir / "out").string() + "'";
    // Any nonzero exit status counts as a refusal, whether it comes from the shell or from gzip.
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return test::read_file(dir / "out");
}

TEST(GzipBytes, EmptyInputIsAWholeMember) {
    // The header, a deflate stream of no bytes (its form is the encoder's), CRC-32 0 and length 0.
    std::string const gz = gzip_bytes("");
    // The 10 header bytes and 8 trailer bytes leave at least 2 for the deflate stream; 25 is a
    // loose cap on the encoder's form.
    ASSERT_GE(gz.size(), 20u);
    EXPECT_LE(gz.size(), 25u);
    EXPECT_EQ(hex(gz.substr(0, 10)), "1f8b08000000000000ff");
    EXPECT_EQ(hex(gz.substr(gz.size() - 8)), "0000000000000000");
}

TEST(GzipBytes, HeaderAndTrailerOfEveryMember) {
    std::string const input = "{\"batches\":[{\"id\":\"1700000000-1\"}]}";
    std::string const gz = gzip_bytes(input);
    ASSERT_GT(gz.size(), 18u);
    EXPECT_EQ(hex(gz.substr(0, 10)), "1f8b08000000000000ff");
    // zlib's CRC-32 of the input, started from 0, must equal the first trailer field; the second
    // field is the input length.
    auto const crc = crc32(0, reinterpret_cast<unsigned char const*>(input.data()), static_cast<uInt>(input.size()));
    EXPECT_EQ(le32(gz.substr(gz.size() - 8, 4)), crc);
    EXPECT_EQ(le32(gz.substr(gz.size() - 4)), input.size());
    EXPECT_EQ(gzip_bytes(input), gz) << "the same input gives the same bytes";
}

TEST(GzipBytes, ZlibAndTheGzipProgramReadItBack) {
    // A fixed seed keeps every random input, and so any failure, the same from run to run.
    std::mt19937 random(7);
    auto random_bytes = [&](std::size_t n) {
        std::string s(n, '\0');
        for (auto& c : s) c = static_cast<char>(random() & 0xFF);
        return s;
    };
    std::string json;
    // Appends records until the text reaches 3 MiB (3 << 20 bytes). Ids grow with the current
    // size, and the Cyrillic text and dash put multi-byte UTF-8 into the stream.
    while (json.size() < (3u << 20)) {
        json += R"({"id":")" + std::to_string(1700000000 + json.size()) + R"(-1","loot":{"12345":{"n":)" +
                std::to_string(random() % 100) + R"(,"name":"Rotting Cloak — Ты справишься"}},"realm":"Tarren Mill"},)";
    }
    struct Case {
        char const* what;
        std::string input;
    };
    Case const cases[] = {
        {"empty", ""},
        {"one byte", "a"},
        {"every byte value",
         [] {
             std::string s;
             for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
             return s;
         }()},
        {"3 MiB of JSON", json},
        // Compresses to more than a quarter of its size, so the output buffer must grow.
        {"1 MiB of random bytes", random_bytes(1u << 20)},
        {"random bytes then JSON", random_bytes(300000) + json.substr(0, 500000)},
        {"12 MiB of one byte", std::string(12u << 20, 'x')},
    };
    for (auto const& c : cases) {
        std::string const gz = gzip_bytes(c.input);
        auto by_zlib = test::gunzip(gz);
        ASSERT_TRUE(by_zlib) << c.what;
        EXPECT_TRUE(*by_zlib == c.input) << c.what;
        auto by_program = system_gunzip(gz);
        ASSERT_TRUE(by_program) << c.what;
        EXPECT_TRUE(*by_program == c.input) << c.what;
    }
    // Repetitive JSON must shrink below a quarter of its size, which an uncompressed, stored
    // deflate stream would not do.
    EXPECT_LT(gzip_bytes(json).size(), json.size() / 4) << "JSON compresses at a real level";
}

}  // namespace
}  // namespace vc
