#include "accounts/session.h"

#include "app/app.h"
#include "velloq/utils.h"

namespace accounts::session {

std::string current_token() {
  try {
    app::App* a = app::current();
    if (!a) return {};
    const auto v = a->setting("user_token");
    return v.is_string() ? velloq::utils::trim(v.get<std::string>()) : std::string();
  } catch (...) {
    return {};
  }
}

}  // namespace accounts::session
