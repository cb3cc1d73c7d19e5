#include "accounts/signin_placeholders.h"

#include <atomic>
#include <mutex>

namespace accounts::signin_placeholders {

namespace {
std::mutex g_mutex;
int g_code_calls = 0;
std::string g_code_email;
}  // namespace

void show_email_code_popup(const std::string& email, std::function<void()>, QWidget*) {
  std::lock_guard lock(g_mutex);
  ++g_code_calls;
  g_code_email = email;
}

void on_google_login() {}

namespace testing {
int code_popup_calls() {
  std::lock_guard lock(g_mutex);
  return g_code_calls;
}
std::string last_code_popup_email() {
  std::lock_guard lock(g_mutex);
  return g_code_email;
}
void reset() {
  std::lock_guard lock(g_mutex);
  g_code_calls = 0;
  g_code_email.clear();
}
}  // namespace testing

}  // namespace accounts::signin_placeholders
