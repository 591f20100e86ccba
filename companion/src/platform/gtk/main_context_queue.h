#pragma once
// Tasks handed from any thread to the main thread through GLib's default main context. Both the
// shell (its tasks for the window and the page) and the web view (the answers to the page's
// calls) hand their work over here.

#include <functional>

namespace vc::gtk {

// Queues `task` on the default main context, to run when that context is next iterated on the
// main thread; never at once on the calling thread, even where no loop runs. Tasks run in the
// order they were queued. Once a main loop has ended, until the next one starts, a task is
// dropped unrun. Any thread.
void queue_on_main_context(std::function<void()> task);

// The shell's main loop starts, or has ended: from its end to the next start, the tasks waiting
// and those queued meanwhile are dropped, so that nothing meant for the ended loop (a page's
// answer to WebKit among them) runs when the context is iterated again. Main thread.
void main_loop_starting();
void main_loop_ended();

}  // namespace vc::gtk
