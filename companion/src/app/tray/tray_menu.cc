#include "app/tray/tray_menu.h"

#include <memory>
#include <string>
#include <utility>

#include "app/tray/app_context.h"
#include "app/tray/built_in_files.h"
#include "app/tray/main_window.h"
#include "app/worker/shared.h"

namespace vc {
namespace {

// The "Pause uploads" item as the worker sets it: the change runs on the main thread, and
// the call returns once it has.
class PauseItem final : public CheckItem {
public:
    PauseItem(DesktopShell& app, std::shared_ptr<TrayMenu> menu) : app_(app), menu_(std::move(menu)) {}

    Result<void> set_checked(bool checked) override {
        Result<void> done = failure("the event loop has ended");
        app_.run_on_main_thread([&] { done = menu_->set_checked(kTrayPause, checked); });
        return done;
    }

private:
    DesktopShell& app_;
    std::shared_ptr<TrayMenu> menu_;
};

}  // namespace

std::vector<TrayMenuItem> tray_menu_items() {
    using Kind = TrayMenuItem::Kind;
    return {
        {kTrayOpen, "Open", Kind::plain},           {kTrayUpload, "Upload now", Kind::plain},
        {kTrayPause, "Pause uploads", Kind::check}, {"", "", Kind::separator},
        {kTrayQuit, "Quit", Kind::plain},
    };
}

Result<void> setup_tray_menu(DesktopShell& app, std::shared_ptr<Shared> const& shared) {
    auto menu = app.make_tray_menu(tray_menu_items());
    if (!menu) return menu.failure();
    std::shared_ptr<CheckItem> pause = std::make_shared<PauseItem>(app, *menu);
    shared->pause_item.with([&](std::shared_ptr<CheckItem>& slot) { slot = std::move(pause); });

    TrayIconOptions options;
    options.id = kTrayIconId;
    options.tooltip = kProductName;
    if (auto icon = built_in_icon_png(); !icon.empty()) options.icon_png = icon;
    options.menu_on_left_click = false;
    options.on_menu_event = [&app](std::string const& id) { on_tray_menu_event(app, id); };
    options.on_menu_opening = [&app] { on_tray_menu_opening(app); };
    options.on_icon_event = [&app](TrayIconEvent const& event) { on_tray_icon_event(app, event); };
    return app.make_tray_icon(std::move(options), *menu);
}

void on_tray_menu_event(DesktopShell& app, std::string_view id) {
    auto shared = app.state<Shared>();
    if (!shared) return;
    if (id == kTrayUpload) {
        send_engine_command(*shared, UploadNow{});
    } else if (id == kTrayPause) {
        bool paused = shared->status.with([](Status const& status) { return status.paused; });
        send_engine_command(*shared, SetPaused{!paused});
    } else if (id == kTrayOpen) {
        show_main_window(app);
    } else if (id == kTrayQuit) {
        app.exit(0);
    }
}

// Open may follow: the window's page starts loading while the menu is shown, so that the
// window shows it drawn sooner. Not followed by Open, it goes again as any hidden page does.
void on_tray_menu_opening(DesktopShell& app) {
    if (AppWindow* window = app.window(kMainWindow)) window->prepare_page();
}

void on_tray_icon_event(DesktopShell& app, TrayIconEvent const& event) {
    using Event = TrayIconEvent;
    if (event.kind == Event::Kind::click && event.button == Event::Button::left) {
        show_main_window(app);
    }
}

}  // namespace vc
