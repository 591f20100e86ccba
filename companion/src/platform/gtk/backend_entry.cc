// The module's entry, the only symbol it exports: its build id and its one shell. The build id
// also stands in a section of its own, which the program reads from the file before it loads
// the module, so that a module of another build never runs.

#include "platform/desktop_shell.h"
#include "platform/gtk/gtk_shell.h"
#include "shell_build_id.h"

__attribute__((used, retain, section(VC_SHELL_BUILD_ID_SECTION))) char const velmora_shell_build_id[] =
    VC_SHELL_BUILD_ID;

extern "C" __attribute__((visibility("default"))) vc::DesktopShell* velmora_desktop_shell(char const** build_id) {
    *build_id = vc::kShellBuildId;
    // Never freed: the program's threads may use it until the process ends.
    static vc::DesktopShell* const shell = vc::make_gtk_shell().release();
    return shell;
}
