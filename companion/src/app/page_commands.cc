/*
 * Answers the page's get_status command from the status held by the app's managed Shared. Any
 * other command name is left to the shell by returning false.
 */
#include "app/page_commands.h"

#include "app/shared.h"
#include "app/status.h"

namespace vc {
namespace {

void get_status(App& app, PageCall& call) {
    auto shared = app.state<Shared>();
    if (!shared) {
        call.answer(failure("the state shared is not managed"));
        return;
    }
    // The record is copied out of the shared status first, and the JSON is built from that copy.
    Status latest = shared->status->copy();
    call.answer(status_to_json(latest));
}

}  // namespace

bool invoke_handler(App& app, PageCall& call) {
    if (call.command == "get_status") {
        get_status(app, call);
        return true;
    }
    return false;
}

}  // namespace vc
