// The module's entry: the table of the GTK backend's functions, the only symbol it exports.

#include "build_info.h"
#include "platform/shell_backend.h"
#include "platform/url_opener.h"

extern "C" __attribute__((visibility("default"))) vc::ShellBackend const* velmora_shell_backend() {
    static vc::ShellBackend const backend{
        vc::kShellBackendAbi, vc::kVersion,        vc::shell_backend_layout(), &vc::run_shell,
        &vc::choose_folder,   &vc::open_url,       &vc::make_tray_menu,        &vc::make_tray_icon,
    };
    return &backend;
}
