#pragma once
// Stand-ins for what the trigger and the enhancement driver call in parts of the program that
// are not in this build yet: the writing-context key, the smart-mode result window and the menu
// refresher. Each keeps the name and signature of its real counterpart, so that replacing one
// means deleting it here and calling the real module instead.
//
// In the program they do nothing beyond being recorded: the context key is "", the result
// window does not open and the menu is not refreshed. Tests read the recorded calls through the
// testing namespace.

#include <functional>
#include <string>
#include <vector>

namespace pipeline::placeholders {

// ---- writing context ----
// The writing-context key of the foreground application; "" until that add-on is built.
std::string get_current_context_key();

// ---- result window ----
using PasteCallback = std::function<void(const std::string& text)>;
// Shows the smart-mode result window with both texts.
void show_popup(const std::string& original_text, const std::string& improved_text,
                PasteCallback on_paste_callback = {});

// ---- menu window ----
void _update_active_menu_from_cache();

namespace testing {
// Every recorded call, oldest first, by name.
std::vector<std::string> calls();
// What show_popup does besides being recorded (a test may make it throw).
void set_show_popup(std::function<void(const std::string&, const std::string&)> fn);
// Forgets every call and the show_popup action.
void reset();
}  // namespace testing

}  // namespace pipeline::placeholders
