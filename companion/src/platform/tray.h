#pragma once
// The tray icon and its menu. A menu is built first (its items exist before any icon shows
// them), then an icon that shows it. Main thread only: every call, and every callback, runs on
// the thread that runs the event loop.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vc {

struct TrayMenuItem {
    enum class Kind { plain, check, separator };
    std::string id;  // what a click reports; empty for a separator
    std::string text;
    Kind kind = Kind::plain;
    bool enabled = true;
    bool checked = false;  // check items only
};

// One event of the icon itself (not of its menu).
struct TrayIconEvent {
    enum class Kind { click, move };  // move: the wheel turned over the icon
    enum class Button { left, right, middle };
    enum class State { up, down };
    Kind kind = Kind::click;
    Button button = Button::left;
    State state = State::up;
};

class TrayMenu {
public:
    virtual ~TrayMenu() = default;
    // Sets the check mark of the check item `id`; a failure when there is no such item.
    virtual Result<void> set_checked(std::string_view id, bool checked) = 0;
};

// The items in display order. The failure: an item cannot be created.
Result<std::shared_ptr<TrayMenu>> make_tray_menu(std::vector<TrayMenuItem> const& items);

struct TrayIconOptions {
    std::string id;
    std::string tooltip;  // also the icon's title
    std::optional<std::string_view> icon_png;  // an encoded PNG; none (or one that does not decode): no image
    bool menu_on_left_click = false;
    std::function<void(std::string const& item_id)> on_menu_event;
    std::function<void(TrayIconEvent const&)> on_icon_event;
    // How long after registering with a tray the icon reads the tray's list of items, and
    // registers again when it is not among them (a few times at most for each tray).
    std::chrono::milliseconds recheck_after = std::chrono::seconds(3);
};

// Shows `menu` in the desktop's tray. The icon stays until the process ends; the program
// keeps no handle to it. A desktop without a tray (or a session without a message bus) is no
// failure: the icon then shows once a tray appears, or never; a tray that drops the icon soon
// after taking it gets it again. The failure: the icon cannot be set up at all.
Result<void> make_tray_icon(TrayIconOptions options, std::shared_ptr<TrayMenu> const& menu);

}  // namespace vc
