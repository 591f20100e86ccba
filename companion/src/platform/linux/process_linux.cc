#include "platform/process.h"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace vc {

void prefer_large_memory_pages(char** argv) {
    // glibc reads its tunables only when a program starts, so the setting needs a fresh image
    // of this same program (exec keeps the process id, the arguments and open files).
    static char const kTunable[] = "glibc.malloc.hugetlb";
    char const* current = std::getenv("GLIBC_TUNABLES");
    std::string value = current ? current : "";
    if (value.find(kTunable) != std::string::npos) return;
    if (!value.empty()) value += ':';
    value += kTunable;
    value += "=1";
    if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // The exec failed: go on in this image, without the setting.
}

}  // namespace vc
