/*
 * Runs a body on a new thread with a chosen stack size and name, and blocks until that thread
 * ends. The name and body reach the thread through a ThreadStart on the caller's stack, which
 * stays alive because run_thread_and_wait joins the thread before returning.
 */
#include "platform/threads.h"

#include <pthread.h>

#include <cstring>

namespace vc {
namespace {

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

void* thread_main(void* raw) {
    auto* start = static_cast<ThreadStart*>(raw);
    name_this_thread(start->name);
    start->body();
    return nullptr;
}

}  // namespace

Result<void> run_thread_and_wait(std::string const& name, std::size_t stack_bytes, std::function<void()> body) {
    ThreadStart start{name, std::move(body)};
    pthread_attr_t attributes;
    if (int error = pthread_attr_init(&attributes); error != 0) return failure(std::strerror(error), error);
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread{};
    if (error == 0) error = pthread_create(&thread, &attributes, thread_main, &start);
    pthread_attr_destroy(&attributes);
    // A stack size that pthread_attr_setstacksize refuses skips pthread_create and is reported
    // here.
    if (error != 0) return failure(std::strerror(error), error);
    pthread_join(thread, nullptr);
    return success();
}

}  // namespace vc
