#pragma once
// Small services for the program's threads.

#include <cstddef>
#include <functional>
#include <string>

#include "common/result.h"

namespace vc {

// Runs `body` on a new thread named `name` with a stack of `stack_bytes` and returns once it
// has ended. The failure (the thread could not be started) carries the system's message;
// `body` has not run then.
Result<void> run_thread_and_wait(std::string const& name, std::size_t stack_bytes, std::function<void()> body);

// Names the calling thread as the system's tools show it (at most 15 bytes are kept).
void name_this_thread(std::string const& name);

// Hands memory that the allocator holds free back to the system, after a large pass.
void release_free_memory();

}  // namespace vc
