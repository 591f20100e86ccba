#include "platform/threads.h"

#include <malloc.h>
#include <pthread.h>

namespace vc {

void name_this_thread(std::string const& name) {
    // The kernel keeps 15 bytes and a NUL; a longer name would be refused as a whole.
    std::string const kept = name.substr(0, 15);
    (void)pthread_setname_np(pthread_self(), kept.c_str());
}

void release_free_memory() {
    (void)malloc_trim(0);
}

}  // namespace vc
