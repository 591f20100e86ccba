#pragma once
// The command-line mode's upload half: the Auctionator line, the planned requests, sending
// with --send, the item cache with --hotfix, and config.json after --send.

#include "app/cli/run_once.h"

namespace vc {

// Continues the run after the reading report and gives its exit code: 0, or 1 when with
// --send the batches must be retried or the item-cache pass failed. Writes config.json only
// with --send: the settings as read at the start with the engine's current install and token.
int upload_report(OnceRun& run);

}  // namespace vc
