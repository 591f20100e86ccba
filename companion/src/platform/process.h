#pragma once
// Process-wide settings made once, first thing in main.

namespace vc {

// Asks the memory allocator for large pages, which makes building the value tree of a large
// saved-variables file (hundreds of MB of small allocations) about twice as fast. On Linux
// this re-starts the program image once with the allocator's setting in its environment; it
// returns normally when the setting is already in force or cannot be made.
void prefer_large_memory_pages(char** argv);

}  // namespace vc
