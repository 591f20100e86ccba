// Token protection on Linux: AES-256-GCM under a random key kept for the user in
// $XDG_CONFIG_HOME/pro.corvath.velmora/token.key (mode 0600, folder 0700), outside the
// data folder so that a copied data folder carries no usable token.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "platform/linux/os_error.h"
#include "platform/token_protection.h"

namespace vc {
namespace {

// An AES-256 key, the 12-byte GCM nonce and the full 16-byte tag; sealed data is laid out as
// nonce, then ciphertext, then tag.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

// Wiped when it goes.
struct Key {
    std::array<unsigned char, kKeySize> bytes{};
    Key() = default;
    Key(Key const&) = delete;
    Key& operator=(Key const&) = delete;
    // A move wipes its source, so only one Key holds the bytes at any time.
    Key(Key&& other) noexcept : bytes(other.bytes) { OPENSSL_cleanse(other.bytes.data(), kKeySize); }
    Key& operator=(Key&& other) noexcept {
        bytes = other.bytes;
        OPENSSL_cleanse(other.bytes.data(), kKeySize);
        return *this;
    }
    ~Key() { OPENSSL_cleanse(bytes.data(), kKeySize); }
};

// Lets Cipher free the context on every return path.
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

std::optional<std::filesystem::path> key_path() {
    std::filesystem::path config_home;
    char const* xdg = std::getenv("XDG_CONFIG_HOME");
    char const* home = std::getenv("HOME");
    // XDG_CONFIG_HOME counts only when it is an absolute path; a relative value such as "cfg"
    // falls back to $HOME/.config, and with neither set there is no path.
    if (xdg != nullptr && xdg[0] == '/') {
        config_home = xdg;
    } else if (home != nullptr && home[0] != '\0') {
        config_home = std::filesystem::path(home) / ".config";
    } else {
        return std::nullopt;
    }
    return config_home / kAppId / "token.key";
}

// The key file's 32 bytes; ENOENT as the failure when there is no key file. Like every file
// the program reads, it goes through read_file, which reads only a regular file.
Result<Key> read_key(std::filesystem::path const& path) {
    auto bytes = read_file(path);
    if (!bytes) return bytes.failure();
    // A file of the wrong size is reported as damaged rather than replaced.
    if (bytes->size() != kKeySize) return failure("the token key file is damaged", EINVAL);
    Key key;
    std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
    // Wipes the buffer read from the file once its bytes are in the Key.
    OPENSSL_cleanse(bytes->data(), bytes->size());
    return key;
}

// Creates the key file without ever replacing one: the new key is written to a temporary
// file and linked into place, so when another process of the user got there first, its key
// wins and is the one returned.
Result<Key> create_key(std::filesystem::path const& path) {
    std::error_code ec;
    auto folder = path.parent_path();
    // Only the folders above the key's folder get default modes; the key's own folder is made with
    // 0700, and an existing one is kept as it is.
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (ec) return failure(ec.message(), ec.value());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);

    Key key;
    if (RAND_bytes(key.bytes.data(), static_cast<int>(kKeySize)) != 1) {
        return failure("no random bytes for the token key", EIO);
    }
    auto temp = atomic_temp_path(path);
    // O_NOFOLLOW refuses a link in the temporary file's place; without O_EXCL an existing
    // temporary file is truncated, so fchmod sets 0600 whatever mode it had.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return os_failure(errno);
    int error = 0;
    if (::fchmod(fd, 0600) != 0) error = errno;
    std::size_t done = 0;
    while (error == 0 && done < kKeySize) {
        ssize_t n = ::write(fd, key.bytes.data() + done, kKeySize - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as EIO, so the loop cannot spin without progress.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The key reaches the disk before link gives it its final name.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    ::close(fd);
    // link fails with EEXIST when a key file is already there; the temporary name is unlinked
    // whether or not link succeeded.
    if (error == 0 && ::link(temp.c_str(), path.c_str()) != 0) error = errno;
    ::unlink(temp.c_str());
    if (error == EEXIST) return read_key(path);
    if (error != 0) return os_failure(error);
    return key;
}

std::string base64_encode(std::string_view bytes) {
    // Four characters for every three bytes, rounded up: 32 bytes give 4 * 11 = 44 characters.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Strict Base64: whole quads, the alphabet only, at most two '=' and only at the end.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        if (!is_base64_char(text[i])) return std::nullopt;
    }
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<unsigned char const*>(text.data()), static_cast<int>(text.size()));
    // EVP_DecodeBlock counts padded bytes as zero bytes, so a full-length result is expected; the
    // padding is cut off afterwards: "QUI=" decodes to 3 bytes, kept as 2.
    if (n < 0 || static_cast<std::size_t>(n) != out.size()) return std::nullopt;
    out.resize(out.size() - padding);
    return out;
}

unsigned char const* bytes_of(std::string_view text) {
    return reinterpret_cast<unsigned char const*>(text.data());
}

}  // namespace

Result<std::string> protect_token(std::string_view token) {
    auto path = key_path();
    if (!path) return failure("no home folder for the token key", ENOENT);
    auto key = read_key(*path);
    // Only a missing key file leads to a new key; any other failure, a damaged key included, ends
    // here.
    if (!key && key.failure().os_error == ENOENT) key = create_key(*path);
    if (!key) return key.failure();

    // GCM ciphertext is as long as the plaintext: a 10-byte token gives 12 + 10 + 16 = 38 bytes,
    // and 52 characters of Base64 after the prefix.
    std::string sealed(kNonceSize + token.size() + kTagSize, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    auto* body = nonce + kNonceSize;
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return failure("no random bytes for the nonce", EIO);

    Cipher ctx(EVP_CIPHER_CTX_new());
    int n = 0, tail = 0;
    // The prefix goes in as additional authenticated data (no output buffer), so the sealed bytes
    // open only under the same prefix; the nonce is new on every call.
    bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->bytes.data(), nonce) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes_of(kProtectedTokenPrefix),
                          static_cast<int>(kProtectedTokenPrefix.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), body, &n, bytes_of(token), static_cast<int>(token.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), body + n, &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + token.size()) == 1;
    if (!ok) return failure("the token could not be encrypted", EIO);
    std::string stored(kProtectedTokenPrefix);
    stored += base64_encode(sealed);
    return stored;
}

std::optional<std::string> unprotect_token(std::string_view stored) {
    if (!is_protected_token(stored)) return std::nullopt;
    auto sealed = base64_decode(stored.substr(kProtectedTokenPrefix.size()));
    // Needs at least 28 bytes, exactly what an empty token seals to.
    if (!sealed || sealed->size() < kNonceSize + kTagSize) return std::nullopt;
    auto path = key_path();
    if (!path) return std::nullopt;
    // Never creates a key: without one, no stored token can be opened.
    auto key = read_key(*path);
    if (!key) return std::nullopt;

    std::size_t size = sealed->size() - kNonceSize - kTagSize;
    auto const* nonce = bytes_of(*sealed);
    auto const* body = nonce + kNonceSize;
    std::string token(size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(token.data());
    std::array<unsigned char, kTagSize> tag{};
    // The last 16 bytes are the tag, which is set before EVP_DecryptFinal_ex, the call that checks
    // it.
    std::copy(body + size, body + size + kTagSize, tag.begin());

    Cipher ctx(EVP_CIPHER_CTX_new());
    int n = 0, tail = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->bytes.data(), nonce) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes_of(kProtectedTokenPrefix),
                                static_cast<int>(kProtectedTokenPrefix.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), out, &n, body, static_cast<int>(size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), out + n, &tail) == 1;
    // A wrong key, changed bytes or a changed prefix fail the tag check; the plaintext written so
    // far is wiped before nothing is returned.
    if (!ok) {
        OPENSSL_cleanse(token.data(), token.size());
        return std::nullopt;
    }
    return token;
}

}  // namespace vc
