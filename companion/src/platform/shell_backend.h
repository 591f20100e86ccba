#pragma once
// The window system's half of the platform (app_shell.h, tray.h, folder_picker.h,
// url_opener.h) as one table of functions. The GTK backend is built as a module of its own
// that the program loads only when the tray application starts, so that the command-line
// mode never maps the toolkit's libraries. The program's forwarding functions load it on
// first use and check that it was built from the same sources.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/app_shell.h"
#include "platform/folder_picker.h"
#include "platform/tray.h"

namespace vc {

// Raised whenever a type or function of the table changes.
inline constexpr std::uint32_t kShellBackendAbi = 1;

struct ShellBackend {
    std::uint32_t abi = kShellBackendAbi;
    char const* version = nullptr;  // the program version the module was built as
    std::size_t layout = 0;         // shell_backend_layout() of the module's build

    Result<int> (*run_shell)(AppContext, ShellSetup, std::vector<std::string> const&) = nullptr;
    void (*choose_folder)(std::string const&, std::function<void(FolderChoice)>) = nullptr;
    Result<void> (*open_url)(std::string const&) = nullptr;
    Result<std::shared_ptr<TrayMenu>> (*make_tray_menu)(std::vector<TrayMenuItem> const&) = nullptr;
    Result<void> (*make_tray_icon)(TrayIconOptions, std::shared_ptr<TrayMenu> const&) = nullptr;
};

// A fingerprint of the sizes of the types that cross between the program and the module.
constexpr std::size_t shell_backend_layout() {
    return sizeof(AppContext) * 1 + sizeof(ShellSetup) * 3 + sizeof(WindowConfig) * 7 + sizeof(PageCall) * 11 +
           sizeof(TrayIconOptions) * 13 + sizeof(TrayMenuItem) * 17 + sizeof(FolderChoice) * 19 +
           sizeof(Result<int>) * 23 + sizeof(ShellBackend) * 29;
}

// The module's one exported symbol: a function returning its table.
inline constexpr char kShellBackendSymbol[] = "velmora_shell_backend";
inline constexpr char kShellModuleName[] = "velmora-companion-shell.so";
using ShellBackendEntry = ShellBackend const* (*)();

}  // namespace vc
