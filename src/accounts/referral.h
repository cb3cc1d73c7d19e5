#pragma once
// The service's referral programme as the program calls it: the account's referral summary,
// its referral history and the redeeming of a friend's code (POST with the signed-in token in
// the body, 3.05 s to connect, the read time-out the caller gives), and the one form every
// referral link is shown in. The Account section's referral form and the Rewards invite view
// both go through here.
//
// The calls block: run them on a worker. They never throw.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace accounts::referral {

using json = nlohmann::ordered_json;

inline constexpr double CONNECT_S = 3.05;
inline constexpr const char* SUMMARY_PATH = "/referral/me";
inline constexpr const char* LIST_PATH = "/referral/list";
inline constexpr const char* REDEEM_PATH = "/referral/redeem";

// POST /referral/me {token}: the summary (`url`, `referral_link`, `friends_credited_this_month`,
// `friends_redeemed_this_month`, `monthly_limit`, `referral_credits`) as the reply's JSON object.
// A failed call, a status of 400 or more, or a body that is empty or no JSON object give an
// empty object.
json fetch_summary(const std::string& token, double read_s);
// POST /referral/list {token}: the reply's `referrals`, its records (JSON objects) only; empty
// on any failure or when the reply holds no list.
json fetch_history(const std::string& token, double read_s);

struct RedeemOutcome {
  bool ok = false;
  // The reply's non-empty `error` text on a refusal; empty otherwise.
  std::string error;
  // What went wrong when the call failed in transport or a refusal's body was no JSON object.
  std::string failure;
};
// POST /referral/redeem {token, code} with the code as given.
RedeemOutcome redeem(const std::string& token, const std::string& code, double read_s);

// The one form of a referral link: trimmed; when it holds "?ref=", the code after the first
// "?ref=" up to the next "&" (or the end) and the text before it without trailing "/" become
// prefix + "/ref/" + code (…/join/?ref=abc&x=1 gives …/join/ref/abc); with an empty code, or
// without "?ref=", the trimmed text.
std::string normalize_link(std::string_view link);

}  // namespace accounts::referral
