#pragma once
// Opening an address with the program the desktop has chosen for it (the default browser
// for https).

#include <string>

#include "common/result.h"

namespace vc {

// Starts the handler and returns; does not wait for it. The failure: no program handles the
// address, or it could not be started (the system's message). Main thread only.
Result<void> open_url(std::string const& url);

}  // namespace vc
