// vc-lua_parse [--free] FILE [NAME]: reads the global NAME (default VelmoraDB) from a
// saved-variables file with read_lua_global and prints a one-line summary. Exit status 0 when
// the global was read, 1 when it is absent or fails to parse, 2 on a usage or file error.
// Made for timing a whole run against `lua5.4 FILE`.
//
// The value read is left to the operating system at exit, as a process that ends right away
// need not free millions of nodes one by one; --free destroys it first, for measuring that
// cost too.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lua/reader.h"

namespace {

// The file's bytes, mapped read-only: the page cache's pages are used as they are, so the
// text costs no fresh memory.
class MappedFile {
public:
    explicit MappedFile(char const* path) {
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0) {
            size_ = static_cast<std::size_t>(st.st_size);
            ok_ = true;
            if (size_ > 0) {
                void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
                if (p == MAP_FAILED) {
                    ok_ = false;
                } else {
                    data_ = static_cast<char const*>(p);
                    ::madvise(p, size_, MADV_SEQUENTIAL);
                }
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<char*>(data_), size_);
    }
    MappedFile(MappedFile const&) = delete;
    MappedFile& operator=(MappedFile const&) = delete;

    bool ok() const { return ok_; }
    std::string_view text() const { return {data_ ? data_ : "", size_}; }

private:
    char const* data_ = nullptr;
    std::size_t size_ = 0;
    bool ok_ = false;
};

char const* kind_name(vc::Json const& v) {
    switch (v.type()) {
        case vc::Json::value_t::object: return "object";
        case vc::Json::value_t::array: return "array";
        case vc::Json::value_t::string: return "string";
        case vc::Json::value_t::boolean: return "boolean";
        case vc::Json::value_t::null: return "null";
        default: return "number";
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool free_value = argc > 1 && std::string_view(argv[1]) == "--free";
    int first = free_value ? 2 : 1;
    if (argc - first < 1 || argc - first > 2) {
        std::fputs("usage: vc-lua_parse [--free] FILE [NAME]\n", stderr);
        return 2;
    }
    char const* path = argv[first];
    std::string_view name = argc - first == 2 ? argv[first + 1] : "VelmoraDB";
    MappedFile file(path);
    if (!file.ok()) {
        std::fprintf(stderr, "vc-lua_parse: cannot read %s\n", path);
        return 2;
    }
    auto* result = new vc::LuaResult<std::optional<vc::Json>>(vc::read_lua_global(file.text(), name));
    int status = 0;
    if (!*result) {
        std::printf("%s\n", vc::lua_error_display(result->failure()).c_str());
        status = 1;
    } else if (!(*result)->has_value()) {
        std::printf("%.*s: absent\n", static_cast<int>(name.size()), name.data());
        status = 1;
    } else {
        vc::Json const& value = ***result;
        std::printf("%.*s: %s of %zu values from %zu bytes\n", static_cast<int>(name.size()), name.data(),
                    kind_name(value), value.is_structured() ? value.size() : std::size_t{1}, file.text().size());
    }
    if (free_value) delete result;
    return status;
}
