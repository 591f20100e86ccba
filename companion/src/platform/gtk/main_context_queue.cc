#include "platform/gtk/main_context_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

namespace vc::gtk {
namespace {

// The tasks wait in a queue of the program's own, under its own lock, so that the hand-over
// from the calling thread to the main one is seen by tools that watch the program's memory and
// not GLib's.
struct Tasks {
    std::mutex mutex;
    std::deque<std::function<void()>> waiting;  // guarded by mutex
    bool loop_ended = false;                    // guarded by mutex
};

Tasks& tasks() {
    static auto* const queue = new Tasks();  // never freed: any thread may queue until the process ends
    return *queue;
}

// One idle source per queued task takes the oldest one, so they run in order. A source whose
// task was dropped at a loop's end finds none, or takes one queued later, sooner.
gboolean run_oldest(gpointer) {
    std::function<void()> next;
    {
        std::lock_guard lock(tasks().mutex);
        if (tasks().waiting.empty()) return G_SOURCE_REMOVE;
        next = std::move(tasks().waiting.front());
        tasks().waiting.pop_front();
    }
    next();
    return G_SOURCE_REMOVE;
}

}  // namespace

void queue_on_main_context(std::function<void()> task) {
    {
        std::lock_guard lock(tasks().mutex);
        if (tasks().loop_ended) return;  // dropped: `task` goes on return, after the lock
        tasks().waiting.push_back(std::move(task));
    }
    // Not g_main_context_invoke: where no loop owns the context, it runs the task at once on
    // the calling thread.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_oldest, nullptr, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void main_loop_starting() {
    std::lock_guard lock(tasks().mutex);
    tasks().loop_ended = false;
}

void main_loop_ended() {
    std::deque<std::function<void()>> dropped;  // let go outside the lock: a task may own what queues again
    std::lock_guard lock(tasks().mutex);
    tasks().loop_ended = true;
    dropped.swap(tasks().waiting);
}

}  // namespace vc::gtk
