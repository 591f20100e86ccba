// A window module from another build of the program: its entry gives a build id that is not the
// program's, and a shell that must never be used (calling into it crashes).

#include "platform/desktop_shell.h"

namespace {
alignas(vc::DesktopShell) unsigned char not_a_shell[sizeof(void*) * 4] = {};
}  // namespace

extern "C" __attribute__((visibility("default"))) vc::DesktopShell* velmora_desktop_shell(char const** build_id) {
    *build_id = "0.0.0-another-build";
    return reinterpret_cast<vc::DesktopShell*>(not_a_shell);
}
