// The program's entry: the command-line mode when any argument is exactly `--once`, else the
// tray application, started at log-on when any argument is exactly `--autostart`.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/cli/run_once.h"
#include "app/tray/tray_app.h"
#include "platform/console.h"
#include "platform/desktop_shell.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (std::find(args.begin(), args.end(), "--once") != args.end()) {
        vc::prepare_console_output();
        try {
            return vc::run_once(args);
        } catch (std::exception const& error) {
            std::fprintf(stderr, "velmora-companion: %s\n", error.what());
            return 1;
        }
    }
    bool started_at_log_on = std::find(args.begin(), args.end(), "--autostart") != args.end();
    vc::run_app(vc::load_desktop_shell(), started_at_log_on, args);
}
