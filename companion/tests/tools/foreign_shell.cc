// A window module from another build of the program: its build id, in the module's section and
// from its entry, is not the program's. None of its code may run in the program: loading it
// runs its static initialiser, which ends the process with a line on standard error, and so
// does its entry.

#include <cstdio>
#include <cstdlib>

#include "platform/desktop_shell.h"
#include "shell_build_id.h"

__attribute__((used, retain, section(VC_SHELL_BUILD_ID_SECTION))) char const velmora_shell_build_id[] =
    "0.0.0-another-build";

namespace {

[[noreturn]] void ran(char const* what) {
    std::fprintf(stderr, "the foreign window module's %s ran\n", what);
    std::fflush(stderr);
    std::_Exit(70);
}

struct RunsWhenLoaded {
    RunsWhenLoaded() { ran("static initialiser"); }
} const runs_when_loaded;

}  // namespace

extern "C" __attribute__((visibility("default"))) vc::DesktopShell* velmora_desktop_shell(char const** build_id) {
    *build_id = velmora_shell_build_id;
    ran("entry");
}
