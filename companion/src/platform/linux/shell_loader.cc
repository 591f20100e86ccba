// The program's side of the window system: the GTK module, loaded on first use (from the
// program's own folder, else from the folder it is installed to beside it), and its shell once
// its build id is the program's own. A module that is missing, or was built from other
// sources, is the failure of the load.

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

Loaded load_module() {
    std::string tried;
    for (auto const& path : module_candidates()) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) {
            tried += (tried.empty() ? "" : ", ") + path.string();
            continue;
        }
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return {nullptr, "cannot load " + path.string() + ": " + dlerror()};
        auto entry = reinterpret_cast<DesktopShellEntry>(dlsym(handle, kShellEntrySymbol));
        char const* build_id = nullptr;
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
