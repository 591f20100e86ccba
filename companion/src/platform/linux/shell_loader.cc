// The program's side of the window system: the GTK module, loaded on first use (from the
// program's own folder, else from the folder it is installed to beside it), and its shell. The
// module's build id is read from its file first, and only a module whose id is the program's
// own is loaded, so none of the code of a module from another build runs (not even its static
// initialisers). A module that is missing, cannot be read, or was built from other sources is
// the failure of the load.

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.h"

#include "platform/desktop_shell.h"
#include "shell_build_id.h"

namespace vc {
namespace {

struct Loaded {
    DesktopShell* shell = nullptr;
    std::string failure;
};

// Beside the program (a build folder), then where it is installed relative to the program.
std::vector<std::filesystem::path> module_candidates() {
    std::vector<std::filesystem::path> out;
    std::error_code error;
    std::filesystem::path const program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return out;
    out.push_back(program.parent_path() / kShellModuleName);
    out.push_back((program.parent_path() / VC_SHELL_MODULE_FROM_PROGRAM / kShellModuleName).lexically_normal());
    return out;
}

// The most bytes of the section names and of the id section that are read.
constexpr std::size_t kMostNameBytes = 1 << 20;
constexpr std::size_t kMostIdBytes = 4096;
constexpr char kMalformed[] = "truncated or malformed ELF file";

// An open file, read at given offsets.
class ModuleFile {
public:
    explicit ModuleFile(std::filesystem::path const& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ModuleFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ModuleFile(ModuleFile const&) = delete;
    ModuleFile& operator=(ModuleFile const&) = delete;

    bool opened() const { return fd_ >= 0; }

    // Up to `size` bytes from `offset`, fewer where the file ends: how many were read.
    Result<std::size_t> read_some(std::uint64_t offset, void* into, std::size_t size) const {
        auto* out = static_cast<unsigned char*>(into);
        std::size_t got = 0;
        while (got < size) {
            if (offset > static_cast<std::uint64_t>(INT64_MAX)) break;
            ssize_t n = ::pread(fd_, out + got, size - got, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failure(std::strerror(errno), errno);
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
        }
        return got;
    }

    // Exactly `size` bytes from `offset`; a file that ends before is malformed.
    Result<void> read(std::uint64_t offset, void* into, std::size_t size) const {
        auto got = read_some(offset, into, size);
        if (!got) return got.failure();
        if (*got < size) return failure(kMalformed);
        return success();
    }

private:
    int fd_;
};

// The bytes of a section, at most `most` of them; a section that holds no bytes in the file
// or more than `most` is malformed here.
Result<std::string> section_bytes(ModuleFile const& file, ElfW(Shdr) const& section, std::size_t most) {
    if (section.sh_type == SHT_NOBITS || section.sh_size > most) return failure(kMalformed);
    std::string bytes(static_cast<std::size_t>(section.sh_size), '\0');
    if (auto read = file.read(section.sh_offset, bytes.data(), bytes.size()); !read) return read.failure();
    return bytes;
}

// The build id the module at `path` keeps in its id section, read from the file with the ELF
// structures of this machine; empty when it has no such section (a module of a build that kept
// none). The failure: the file cannot be read, or is no complete ELF file of this machine.
Result<std::string> read_module_build_id(std::filesystem::path const& path) {
    ModuleFile file(path);
    if (!file.opened()) return failure(std::strerror(errno), errno);
    ElfW(Ehdr) header{};
    auto got = file.read_some(0, &header, sizeof header);
    if (!got) return got.failure();
    constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    constexpr unsigned char kData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
    if (*got < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return failure("not an ELF file");
    if (*got < sizeof header) return failure(kMalformed);
    if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kData) {
        return failure("an ELF file of another kind of machine");
    }
    // Extended section numbering (more than 65279 sections) is not for a module of this program.
    if (header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shnum == 0 || header.e_shstrndx == SHN_UNDEF ||
        header.e_shstrndx >= header.e_shnum) {
        return failure(kMalformed);
    }
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (auto read = file.read(header.e_shoff, sections.data(), sections.size() * sizeof(ElfW(Shdr))); !read) {
        return read.failure();
    }
    auto names = section_bytes(file, sections[header.e_shstrndx], kMostNameBytes);
    if (!names) return names.failure();
    for (ElfW(Shdr) const& section : sections) {
        if (section.sh_name >= names->size()) return failure(kMalformed);
        if (std::string_view(names->c_str() + section.sh_name) != kShellBuildIdSection) continue;
        auto id = section_bytes(file, section, kMostIdBytes);
        if (!id) return id.failure();
        return std::string(id->c_str());
    }
    return std::string();
}

Loaded load_module() {
    std::string tried;
    for (auto const& path : module_candidates()) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) {
            tried += (tried.empty() ? "" : ", ") + path.string();
            continue;
        }
        auto id = read_module_build_id(path);
        if (!id) return {nullptr, "cannot load " + path.string() + ": " + id.error()};
        if (*id != kShellBuildId) return {nullptr, path.string() + " was built for another version of the program"};
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return {nullptr, "cannot load " + path.string() + ": " + dlerror()};
        auto entry = reinterpret_cast<DesktopShellEntry>(dlsym(handle, kShellEntrySymbol));
        char const* build_id = nullptr;
        // The entry's id as well: the file may have been replaced since its id was read.
        DesktopShell* shell = entry ? entry(&build_id) : nullptr;
        if (shell == nullptr || build_id == nullptr || std::string_view(build_id) != kShellBuildId) {
            return {nullptr, path.string() + " was built for another version of the program"};
        }
        return {shell, {}};
    }
    if (tried.empty()) tried = "the program's own path is unknown";
    return {nullptr, "the window module " + std::string(kShellModuleName) + " is missing (looked for " + tried + ")"};
}

// Loaded once; the module stays until the process ends.
Loaded const& module() {
    static Loaded const loaded = load_module();
    return loaded;
}

}  // namespace

Result<DesktopShell*> load_desktop_shell() {
    Loaded const& loaded = module();
    if (loaded.shell == nullptr) return failure(loaded.failure);
    return loaded.shell;
}

}  // namespace vc
