#pragma once
// The commands the page invokes through the script bridge.

#include "platform/desktop_shell.h"

namespace vc {

// The title of the dialog that pick_folder opens.
inline constexpr char kPickFolderTitle[] = "Pick the World of Warcraft folder";

// The shell's command handler, which reaches the browser and the folder dialog through `app`:
// answers a command it knows and returns true; returns false for any other name, which the
// shell answers with "Command {} not found". A command first takes
// what it needs in this order: the managed Shared, then the page's arguments `name`, `key`,
// `value`; the first one missing or of the wrong type is the answer and nothing runs. Commands
// that change something only send a WorkerCommand; none waits for the worker. Main thread.
//   debug_log    null (this build keeps no debug log), whatever the arguments
//   open_site    opens "{site}/addon?ref=companion" in the browser, {site} from the latest
//                status, or the built-in address while that is empty; null or the failure
//   get_status   the latest published status record (the default record before the
//                worker's first publish)
//   set_flavor   name: sends SetFlavor with the name as given; null
//   upload_now   sends UploadNow; null
//   pick_folder  opens the folder dialog and answers once it closes: true after sending
//                SetGameFolder with the folder, false when cancelled, or the dialog's failure
//   find_folder  sends SetGameFolder without a folder; null
//   set_setting  key, value: "paused", "auctionator", "send_hotfix" send SetPaused,
//                SetAuctionator, SetSendHotfix; "autostart" changes the start with the session
//                and then sends Refresh, or answers the change's failure and sends nothing;
//                any other key: "unknown setting {key}"
bool invoke_page_command(DesktopShell& app, PageCall& call);

}  // namespace vc
