#pragma once
// The command-line report's output: each text reaches standard output or standard error in one
// write of the operating system, so lines of a report never interleave with another writer's.

#include <string_view>

namespace vc {

// Called once at start: a closed output pipe then makes writes fail instead of ending the
// process, so a run whose reader went away still finishes its work and saves its files.
void prepare_console_output();

// A failed write (a closed pipe, a full disk) is dropped.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

}  // namespace vc
