#pragma once
// Starting the tray application with the desktop session. Switching it on registers a launch
// of the program with exactly one argument, "--autostart"; switching it off takes that
// registration back. Every call reads the system's state afresh; nothing is cached.

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace vc {

// The one argument the session start gives the program.
inline constexpr std::string_view kAutostartArgument = "--autostart";

// Registers `program` (an absolute path) to start with the session, replacing any earlier
// registration of this program. The failure text names what could not be written and carries
// the system's message.
Result<void> enable_autostart(std::filesystem::path const& program);

// Takes the registration back; succeeds when there was none. Where the system itself starts
// the program with every session, this records that this user does not want it.
Result<void> disable_autostart();

// Whether the program starts with this user's session. A registration that cannot be read is
// a failure, not a "no".
Result<bool> autostart_enabled();

// The running program's absolute path, as enable_autostart wants it.
Result<std::filesystem::path> running_program();

}  // namespace vc
