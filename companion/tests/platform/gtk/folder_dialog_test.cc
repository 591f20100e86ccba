// The folder dialog as the user meets it, answered the way the user would. Needs an X server
// (the tray_folder_dialog test runs this on a display and a session bus of its own); without a
// display it is skipped.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>

#include "platform/desktop_shell.h"
#include "platform/gtk/gtk_shell.h"
#include "support/temp_dir.h"

namespace vc {
namespace {

constexpr char kTitle[] = "Pick the World of Warcraft folder";

// Runs the main loop until `done` gives a value; nothing after 20 s.
template <class T>
std::optional<T> run_until(std::function<std::optional<T>()> const& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    guint tick = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    std::optional<T> value;
    while (!(value = done()) && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return value;
}

// The dialog that the native chooser shows when there is no desktop portal.
GtkWidget* shown_dialog() {
    auto found = run_until<GtkWidget*>([]() -> std::optional<GtkWidget*> {
        GList* windows = gtk_window_list_toplevels();
        std::optional<GtkWidget*> dialog;
        for (GList* w = windows; w != nullptr; w = w->next) {
            auto* widget = static_cast<GtkWidget*>(w->data);
            if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) dialog = widget;
        }
        g_list_free(windows);
        return dialog;
    });
    return found.value_or(nullptr);
}

TEST(FolderDialog, AnswersTheChosenFolderOrNothingWhenCancelled) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    auto shell = make_gtk_shell();
    test::TempDir tmp;
    auto game = tmp / "World of Warcraft";
    std::filesystem::create_directories(game / "_retail_");

    for (bool accept : {true, false}) {
        std::optional<FolderChoice> answer;
        int answers = 0;
        shell->choose_folder(kTitle, [&](FolderChoice choice) {
            ++answers;
            answer.emplace(std::move(choice));
        });
        GtkWidget* dialog = shown_dialog();
        ASSERT_NE(dialog, nullptr) << "no dialog shown";
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), kTitle);
        EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
        EXPECT_EQ(gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog)), nullptr);
        // As the user does it: the game's folder picked in its parent folder.
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, tmp.path().c_str()));
        auto picked = run_until<bool>([&]() -> std::optional<bool> {
            gtk_file_chooser_select_filename(chooser, game.c_str());
            char* name = gtk_file_chooser_get_filename(chooser);
            bool is_game = name != nullptr && game == name;
            g_free(name);
            return is_game ? std::optional(true) : std::nullopt;
        });
        ASSERT_TRUE(picked) << "the folder cannot be selected";
        gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
        ASSERT_TRUE(
            run_until<bool>([&]() -> std::optional<bool> { return answer ? std::optional(true) : std::nullopt; }));
        ASSERT_TRUE(*answer) << answer->error();
        if (accept) {
            EXPECT_EQ(answer->value(), std::optional(game));
        } else {
            EXPECT_EQ(answer->value(), std::nullopt);
        }
        EXPECT_EQ(answers, 1);
    }
}

}  // namespace
}  // namespace vc
