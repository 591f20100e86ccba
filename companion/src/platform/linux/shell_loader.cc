// The program's side of the window system: each function loads the GTK module on first use
// (from the program's own folder, else from the folder it is installed to beside it) and
// forwards to it. A module that is missing, or was built from other sources, is a failure of
// the call that needed it.

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "build_info.h"
#include "platform/shell_backend.h"
#include "platform/url_opener.h"

namespace vc {
namespace {

struct Loaded {
    ShellBackend const* backend = nullptr;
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
        auto entry = reinterpret_cast<ShellBackendEntry>(dlsym(handle, kShellBackendSymbol));
        ShellBackend const* backend = entry ? entry() : nullptr;
        if (backend == nullptr || backend->abi != kShellBackendAbi || backend->version == nullptr ||
            std::string(backend->version) != kVersion || backend->layout != shell_backend_layout()) {
            return {nullptr, path.string() + " was built for another version of the program"};
        }
        return {backend, {}};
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

Result<int> run_shell(AppContext context, ShellSetup hooks, std::vector<std::string> const& args) {
    Loaded const& loaded = module();
    if (loaded.backend == nullptr) return failure(loaded.failure);
    return loaded.backend->run_shell(std::move(context), std::move(hooks), args);
}

void choose_folder(std::string const& title, std::function<void(FolderChoice)> done) {
    Loaded const& loaded = module();
    if (loaded.backend == nullptr) return done(failure(loaded.failure));
    loaded.backend->choose_folder(title, std::move(done));
}

Result<void> open_url(std::string const& url) {
    Loaded const& loaded = module();
    if (loaded.backend == nullptr) return failure(loaded.failure);
    return loaded.backend->open_url(url);
}

Result<std::shared_ptr<TrayMenu>> make_tray_menu(std::vector<TrayMenuItem> const& items) {
    Loaded const& loaded = module();
    if (loaded.backend == nullptr) return failure(loaded.failure);
    return loaded.backend->make_tray_menu(items);
}

Result<void> make_tray_icon(TrayIconOptions options, std::shared_ptr<TrayMenu> const& menu) {
    Loaded const& loaded = module();
    if (loaded.backend == nullptr) return failure(loaded.failure);
    return loaded.backend->make_tray_icon(std::move(options), menu);
}

}  // namespace vc
