#pragma once
// Small services for the program's long-running threads.

#include <string>

namespace vc {

// Names the calling thread as the system's tools show it (at most 15 bytes are kept).
void name_this_thread(std::string const& name);

// Hands memory that the allocator holds free back to the system, after a large pass.
void release_free_memory();

}  // namespace vc
