#pragma once
// A recording desktop for the tests of the handlers that the shell calls: one window "main"
// whose every call is recorded, the
// exits asked for, the managed state, the addresses opened and the folder dialog left open
// until the test closes it. Everything runs on the calling thread; there is no event loop, no
// tray and no run.

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop_shell.h"

namespace vc::test {

struct FakeWindow final : AppWindow {
    std::string name = "main";
    std::vector<std::string> calls;
    std::string const& label() const override { return name; }
    void unminimize() override { calls.emplace_back("unminimize"); }
    void show() override { calls.emplace_back("show"); }
    void hide() override { calls.emplace_back("hide"); }
    void focus() override { calls.emplace_back("focus"); }
    bool visible() const override { return false; }
    void prepare_page() override { calls.emplace_back("prepare_page"); }
};

class FakeShell : public DesktopShell {
public:
    FakeWindow main_window;
    bool has_window = true;
    bool loop_ended = false;  // run_on_main_thread then drops its task
    int main_thread_tasks = 0;
    std::vector<int> exits;
    std::any state_value;
    std::vector<std::string> desktop_calls;    // "open URL", "dialog TITLE"
    std::optional<std::string> refuse;         // the failure text open_url gives
    std::function<void(FolderChoice)> dialog;  // the open dialog's completion

    Result<int> run(AppContext, AppCallbacks, std::vector<std::string> const&) override {
        return failure("a fake shell does not run");
    }
    AppWindow* window(std::string_view label) override {
        return has_window && label == main_window.name ? &main_window : nullptr;
    }
    void exit(int code) override { exits.push_back(code); }
    void emit(std::string, std::string) override {}
    void run_on_main_thread(std::function<void()> task) override {
        if (loop_ended) return;
        ++main_thread_tasks;
        task();
    }
    bool manage(std::any value) override {
        if (state_value.has_value()) return false;
        state_value = std::move(value);
        return true;
    }
    std::any const* managed() const override { return state_value.has_value() ? &state_value : nullptr; }
    Result<std::shared_ptr<TrayMenu>> make_tray_menu(std::vector<TrayMenuItem> const&) override {
        return failure("a fake shell has no tray");
    }
    Result<void> make_tray_icon(TrayIconOptions, std::shared_ptr<TrayMenu> const&) override {
        return failure("a fake shell has no tray");
    }
    void choose_folder(std::string const& title, std::function<void(FolderChoice)> done) override {
        desktop_calls.push_back("dialog " + title);
        dialog = std::move(done);
    }
    Result<void> open_url(std::string const& url) override {
        desktop_calls.push_back("open " + url);
        if (refuse) return failure(*refuse);
        return success();
    }
};

}  // namespace vc::test
