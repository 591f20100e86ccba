// The module's entry, the only symbol it exports: its build id and its one shell.

#include "platform/desktop_shell.h"
#include "platform/gtk/gtk_shell.h"
#include "shell_build_id.h"

extern "C" __attribute__((visibility("default"))) vc::DesktopShell* velmora_desktop_shell(char const** build_id) {
    *build_id = vc::kShellBuildId;
    // Never freed: the program's threads may use it until the process ends.
    static vc::DesktopShell* const shell = vc::make_gtk_shell().release();
    return shell;
}
