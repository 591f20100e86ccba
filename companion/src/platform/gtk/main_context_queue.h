#pragma once
// Tasks handed from any thread to the main thread through GLib's default main context. Both the
// shell (its tasks for the window and the page) and the web view (the answers to the page's
// calls) hand their work over here.

#include <functional>

namespace vc::gtk {

// Queues `task` on the default main context, to run when that context's loop next runs on the
// main thread; never at once on the calling thread, even where no loop runs. Any thread.
void queue_on_main_context(std::function<void()> task);

}  // namespace vc::gtk
