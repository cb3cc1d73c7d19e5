#pragma once
// The signed-in session as the program holds it. For now only the token's reading; the start-up
// check, the outcome of that check and sign-out join it with the accounts subsystem.

#include <string>

namespace accounts::session {

// The signed-in token: the setting `user_token`, else an empty text, with surrounding blanks
// removed. Never blocks, never fails.
std::string current_token();

}  // namespace accounts::session
