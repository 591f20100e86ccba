/*
 * Checks that a token is sealed with a per-user key kept in a key file under the XDG config
 * folder, or under HOME's .config when that variable is unset. Each test starts from its own
 * temporary folder. The fixture points XDG_CONFIG_HOME there, so the first protect_token makes the
 * key and later calls reuse it. The tests cover the round trip, the key file's size and
 * permissions, damaged or foreign sealed text, and key files that cannot serve.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/token_protection.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

using test::EnvGuard;
using test::TempDir;
namespace fs = std::filesystem;

unsigned mode_of(fs::path const& path) {
    struct stat info {};
    // Only the permission bits are kept, along with setuid, setgid and sticky. A failed stat gives
    // 0, so a missing file fails the 0600 and 0700 checks instead of passing by accident.
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

class TokenProtection : public ::testing::Test {
protected:
    TempDir dir;
    // Members are built in declaration order, so dir exists before this guard and key_file use it.
    EnvGuard config_home{"XDG_CONFIG_HOME", (dir / "config").string()};
    fs::path key_file = dir / "config" / "pro.corvath.velmora" / "token.key";
};

TEST_F(TokenProtection, ProtectsAndTurnsBack) {
    auto sealed = protect_token("secret-token-123");
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(is_protected_token(*sealed));
    // The sealed text must not carry the plaintext anywhere inside it.
    EXPECT_EQ(sealed->find("secret-token-123"), std::string::npos);
    EXPECT_EQ(unprotect_token(*sealed), "secret-token-123");

    // The key is made on first use, for the user alone, and then kept.
    EXPECT_EQ(fs::file_size(key_file), 32u);
    // The key file is readable and writable by its owner alone, and the folder that holds it is
    // 0700.
    EXPECT_EQ(mode_of(key_file), 0600u);
    EXPECT_EQ(mode_of(key_file.parent_path()), 0700u);
    auto key_bytes = test::read_file(key_file);
    auto again = protect_token("secret-token-123");
    ASSERT_TRUE(again);
    // The same plaintext sealed twice gives different text, while the key file stays byte-for-byte
    // the same.
    EXPECT_NE(*again, *sealed);  // a fresh nonce every time
    EXPECT_EQ(test::read_file(key_file), key_bytes);
    EXPECT_EQ(unprotect_token(*again), "secret-token-123");
    // An empty token still round-trips, so the empty string is a value that can be sealed, not a
    // failure.
    EXPECT_EQ(unprotect_token(*protect_token("")), "");
}

TEST_F(TokenProtection, KeyUnderHomeWhenNoConfigHomeIsSet) {
    // This guard unsets XDG_CONFIG_HOME over the fixture's value, so the key falls back to
    // HOME/.config.
    EnvGuard no_xdg("XDG_CONFIG_HOME", std::nullopt);
    EnvGuard home("HOME", (dir / "home").string());
    auto sealed = protect_token("t");
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(fs::exists(dir / "home" / ".config" / "pro.corvath.velmora" / "token.key"));
    EXPECT_EQ(unprotect_token(*sealed), "t");
}

TEST_F(TokenProtection, AnotherKeyOrDamagedTextGivesNothing) {
    auto sealed = protect_token("secret");
    ASSERT_TRUE(sealed);
    std::string flipped = *sealed;
    std::size_t const inside = kProtectedTokenPrefix.size() + 20;  // in the ciphertext, not in padding bits
    flipped[inside] = flipped[inside] == 'A' ? 'B' : 'A';
    for (std::string const& text : {flipped, sealed->substr(0, sealed->size() - 4), std::string(kProtectedTokenPrefix),
                                    std::string(kProtectedTokenPrefix) + "!!!!", std::string("secret")}) {
        // Each of these gives nullopt: one flipped ciphertext character, the last 4 characters cut
        // off, the bare prefix, the prefix followed by characters that cannot be decoded, and
        // plain unprotected text.
        EXPECT_EQ(unprotect_token(text), std::nullopt) << text;
    }

    // Another user's (or another machine's) key: no key at all, then a key of its own.
    EnvGuard other("XDG_CONFIG_HOME", (dir / "other").string());
    EXPECT_EQ(unprotect_token(*sealed), std::nullopt);
    // unprotect_token only looks for a key and never makes the folder, so a failed read leaves
    // nothing behind.
    EXPECT_FALSE(fs::exists(dir / "other")) << "reading never creates a key";
    ASSERT_TRUE(protect_token("x"));
    EXPECT_EQ(unprotect_token(*sealed), std::nullopt);
}

TEST_F(TokenProtection, FailsWhenNoKeyCanBeHad) {
    // A file sits where the config folder should be, so the key's folders cannot be created and
    // sealing must fail.
    test::write_file(dir / "config", "a file where the folder should be");
    EXPECT_FALSE(protect_token("secret"));

    EnvGuard other("XDG_CONFIG_HOME", (dir / "damaged").string());
    test::write_file(dir / "damaged" / "pro.corvath.velmora" / "token.key", "short");
    EXPECT_FALSE(protect_token("secret"));
    // A 5-byte key file is refused rather than replaced, and its contents are left as they were.
    EXPECT_EQ(test::read_file(dir / "damaged" / "pro.corvath.velmora" / "token.key"), "short");

    // A key file that is a FIFO or /dev/zero is not waited for or read without end.
    EnvGuard special("XDG_CONFIG_HOME", (dir / "special").string());
    fs::create_directories(dir / "special" / "pro.corvath.velmora");
    ASSERT_EQ(::mkfifo((dir / "special" / "pro.corvath.velmora" / "token.key").c_str(), 0600), 0);
    EXPECT_FALSE(protect_token("secret"));
    fs::remove(dir / "special" / "pro.corvath.velmora" / "token.key");
    fs::create_symlink("/dev/zero", dir / "special" / "pro.corvath.velmora" / "token.key");
    // With a FIFO or an endless device in place of the key, sealing must return a failure; it must
    // not block on open or read forever, which would hang the test.
    EXPECT_FALSE(protect_token("secret"));
}

}  // namespace
}  // namespace vc
