#pragma once
// What the worker needs from the window shell. The tray application implements it over its
// toolkit; the worker's tests use a recording fake. Every member is called on the worker
// thread, never with a lock of Shared held, so an implementation must be safe to call from a
// thread other than the main one and may block until the main thread has done the work.

#include <memory>
#include <string>
#include <string_view>

#include "app/worker/shared.h"
#include "common/result.h"

namespace vc {

class ShellHooks {
public:
    virtual ~ShellHooks() = default;

    // Whether the program is registered to start with the user's session. A failure makes
    // the status show false.
    virtual Result<bool> start_with_session() = 0;

    // Emits `event` with its JSON payload to every listener (the page included).
    virtual Result<void> emit(std::string_view event, std::string const& payload) = 0;

    // The Shared record held as the application's managed state; nullptr when there is none,
    // which the worker treats as a broken invariant that ends the process.
    virtual std::shared_ptr<Shared> managed_shared() = 0;
};

}  // namespace vc
