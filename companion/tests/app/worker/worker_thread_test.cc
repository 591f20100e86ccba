// The worker on its own thread, as the tray application starts it: commands from another
// thread, the shared status read meanwhile, and the thread's name.

#include <gtest/gtest.h>

#include <pthread.h>

#include "app/worker/worker_fixture.h"

namespace vc {
namespace {

class WorkerThreadTest : public test::WorkerTest {};

TEST_F(WorkerThreadTest, CommandsFromOtherThreadsAndTheSharedStatus) {
    use_site(site.base_url());
    std::string thread_name;
    shell.on_emit([&] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        thread_name = name;
    });
    test::write_file(account_file("ACC1"), test::velmora_lua({"1700000000-1"}));

    WorkerOptions options;
    options.make_engine = [] { return load_engine(quick_client()); };
    {
        auto started = start_worker(shared, shell.emitter(), shell.session_query(), options);
        ASSERT_TRUE(started) << started.error();
        ASSERT_TRUE(shell.wait_for([](Json const& s) { return s["busy"].is_null() && s["queued"] == 0; }));

        send_engine_command(*shared, SetPaused{true});
        // A new batch while paused: queued, not sent.
        test::write_file(account_file("ACC1"), test::velmora_lua({"1700000000-1", "1700000000-2"}));
        send_engine_command(*shared, UploadNow{});
        for (int i = 0; i < 100; ++i) (void)status_to_json(shared->status.copy());  // a reader meanwhile
        ASSERT_TRUE(shell.wait_for([](Json const& s) { return s["paused"] == true && s["batches_sent"] == 2; }));
        ASSERT_TRUE(shell.wait_for([](Json const& s) { return s["last_message"] == "Sent 1 batch"; }));

    }  // the handle goes: the worker stops and is waited for
    EXPECT_EQ(thread_name, "companion");
    EXPECT_EQ(pause_item->marks().back(), true);
    EXPECT_EQ(site.stored_batches().size(), 2u);
}

}  // namespace
}  // namespace vc
