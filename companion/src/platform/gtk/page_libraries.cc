#include "platform/gtk/page_libraries.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace vc::gtk {
namespace {

#ifndef MADV_PAGEOUT
constexpr int MADV_PAGEOUT = 21;  // Linux 5.4
#endif

// WebKit's two libraries, and what its first view loads: the drivers in a dri folder and the
// compiler library of the software one for drawing, the voices of its speech synthesis.
bool brought_in_by_the_page(std::string_view path) {
    std::string_view const name = path.substr(path.rfind('/') + 1);
    return name.starts_with("libwebkit2gtk-") || name.starts_with("libjavascriptcoregtk-") ||
           name.starts_with("libLLVM") || name.starts_with("libflite") || path.find("/dri/") != std::string_view::npos;
}

}  // namespace

void hand_back_page_libraries() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // start-end perms offset device inode path
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        // Only mappings that read their file: a written page of a private mapping is the
        // process's own and stays.
        if (path.empty() || perms.size() < 2 || perms[1] == 'w' || !brought_in_by_the_page(path)) continue;
        unsigned long long start = 0, end = 0;
        if (std::sscanf(range.c_str(), "%llx-%llx", &start, &end) != 2 || end <= start) continue;
        (void)::madvise(reinterpret_cast<void*>(static_cast<std::uintptr_t>(start)), end - start, MADV_PAGEOUT);
    }
}

}  // namespace vc::gtk
