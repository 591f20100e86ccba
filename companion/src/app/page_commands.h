#pragma once
// The commands the page invokes through the script bridge.

#include "platform/app_shell.h"

namespace vc {

// The shell's command handler: answers a command it knows (now or later) and returns true;
// returns false for any other name, which the shell answers with "Command {} not found".
// Main thread.
//   get_status  the latest published status record as JSON (the default record before the
//               worker's first publish)
bool invoke_handler(App& app, PageCall& call);

}  // namespace vc
