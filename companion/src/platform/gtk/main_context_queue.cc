#include "platform/gtk/main_context_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

namespace vc::gtk {

void queue_on_main_context(std::function<void()> task) {
    // The tasks wait in a queue of the program's own, under its own lock, so that the hand-over
    // from the calling thread to the main one is seen by tools that watch the program's memory
    // and not GLib's. One idle source per task takes the oldest one, so they run in order.
    struct Tasks {
        std::mutex mutex;
        std::deque<std::function<void()>> waiting;
    };
    static auto* const tasks = new Tasks();  // never freed: any thread may queue until the process ends
    {
        std::lock_guard lock(tasks->mutex);
        tasks->waiting.push_back(std::move(task));
    }
    // Not g_main_context_invoke: where no loop owns the context, it runs the task at once on
    // the calling thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer) -> gboolean {
            std::function<void()> next;
            {
                std::lock_guard lock(tasks->mutex);
                next = std::move(tasks->waiting.front());
                tasks->waiting.pop_front();
            }
            next();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace vc::gtk
