#include "app/worker/shared.h"

namespace vc {

void send_engine_command(Shared& shared, WorkerCommand command) {
    shared.sender.with([&](Sender<WorkerCommand> const& sender) {
        // A worker that is gone: the command is dropped.
        (void)sender.send(std::move(command));
    });
}

}  // namespace vc
