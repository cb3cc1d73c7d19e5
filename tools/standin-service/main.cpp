// The stand-in Quorlan service: a small loopback HTTP (or HTTPS) server that answers the
// requests the program sends, keeps its state in memory, records every request and every
// accepted connection, and lets a test script what the next replies do. The control API is on
// a port of its own so that scripting never shows up among the recorded requests or
// connections. See README.md beside this file.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// ---- constants ----
constexpr int SERVICE_THREADS = 96;  // idle keep-alive connections each hold one
constexpr int CONTROL_THREADS = 8;
constexpr std::size_t KEEP_ALIVE_MAX_REQUESTS = 100000;
constexpr time_t KEEP_ALIVE_IDLE_S = 60;
constexpr int DEFAULT_STALL_MS = 120000;

// The demo account's history, newest first: enhancements of each mode and route (the cloud, an
// own key, the local engine, a fall back from an own key and a chained one from the local
// engine, one with a saving), deposits and rewards of several kinds, and an adjustment.
json demo_usage() {
  const auto row = [](const char* ts, const char* action, const char* source, const char* model,
                      json credits) {
    json r{{"timestamp", ts}, {"action", action}, {"credits_used", std::move(credits)}};
    if (*source) r["source"] = source;
    if (*model) r["gpt_model"] = model;
    return r;
  };
  json rows = json::array();
  rows.push_back(row("2025-11-28T16:40:00Z", "enhance_fast", "shortcut", "gpt-4o-mini", 2));
  rows.back()["credits_base"] = 2;
  rows.push_back(row("2025-11-28T15:05:00Z", "enhance_smart",
                     "byok_fallback:request_failed:run_button", "gpt-4o-mini", 2));
  rows.back()["credits_base"] = 2;
  rows.push_back(row("2025-11-27T18:22:00Z", "enhance_smart", "shortcut", "byok_deepseek", 0));
  rows.push_back(row("2025-11-27T11:48:00Z", "enhance_local", "inline_trigger", "local_llm", 1));
  rows.push_back(row("2025-11-26T20:10:00Z", "enhance_manual",
                     "local_fallback:local_error:byok_fallback:request_failed:shortcut",
                     "gpt-4o-mini", 1));
  rows.push_back(row("2025-11-26T09:31:00Z", "enhance_refine", "run_button", "gpt-4o-mini", 4));
  rows.back()["credits_base"] = 5;
  rows.push_back(row("2025-11-25T14:00:00Z", "deposit", "", "", 50));
  rows.back()["reason"] = "admin_grant -- note";
  rows.push_back(row("2025-11-24T08:12:00Z", "reward", "", "", 5));
  rows.back()["reason"] = "qzt_spin:";
  rows.push_back(row("2025-11-23T08:00:00Z", "reward", "", "", 10));
  rows.back()["reason"] = "streak_reward_7";
  rows.push_back(row("2025-11-22T17:45:00Z", "credit_deposit", "referral_bonus", "", 25));
  rows.push_back(row("2025-11-21T07:00:00Z", "reward", "", "", 3));
  rows.back()["reason"] = "daily_free_credits";
  rows.push_back(row("2025-11-20T12:00:00Z", "adjustment", "", "", -3));
  return rows;
}

// The account a fresh service holds, so the program can be used with no real service.
// An account's referral programme: its own code and link (the link in the older "?ref=" form
// the program shows normalised), this month's figures, the friends it referred (newest first)
// and the friend's code it redeemed, if any.
json referral_record(const std::string& code, json referrals) {
  return json{{"code", code},
              {"url", "https://quorlan.app/join/?ref=" + code + "&src=app"},
              {"friends_credited_this_month", 1},
              {"friends_redeemed_this_month", 1},
              {"monthly_limit", 5},
              {"referral_credits", 25},
              {"referrals", std::move(referrals)},
              {"redeemed_code", nullptr}};
}

json demo_referral() {
  return referral_record("DEMO1001", json::array({{{"friend_email", "a***@example.com"},
                                                   {"timestamp", "2025-11-12T10:04:00Z"},
                                                   {"status", "confirmed"},
                                                   {"credits", 25}},
                                                  {{"email", "b***@example.com"},
                                                   {"timestamp", "2025-11-20T08:30:00Z"},
                                                   {"status", "pending"},
                                                   {"credits", 0}}}));
}

// The Rewards programme's quests of the demo account: a daily challenge that can be claimed, two
// limited-time quests that can be claimed, one still in progress and one claimed earlier.
json demo_quests() {
  const auto quest = [](const char* id, const char* name, const char* cadence, int progress,
                        int target, bool eligible, int credits) {
    return json{{"id", id},
                {"name", name},
                {"status", "live"},
                {"completed", false},
                {"expired", false},
                {"eligible", eligible},
                {"progress", progress},
                {"target", target},
                {"credits", credits},
                {"qzt_reward", 0},
                {"quest_type", "custom"},
                {"cadence", cadence},
                {"category", "Writing"},
                {"description", std::string("Finish the task: ") + name + "."},
                {"rules", "Open any app\nSelect some text\nEnhance it"},
                {"resets_in_hours", 20}};
  };
  json list = json::array();
  list.push_back(quest("daily_enhance", "Daily Enhancer", "once", 1, 1, true, 5));
  list.push_back(quest("weekly_writer", "Weekly Writer", "weekly", 10, 10, true, 30));
  list.push_back(quest("feature_explorer", "Feature Explorer", "weekly", 3, 3, true, 20));
  list.push_back(quest("marathon", "Marathon", "weekly", 4, 25, false, 50));
  json done = quest("first_steps", "First Steps", "weekly", 1, 1, false, 10);
  done["status"] = "completed";
  done["completed"] = true;
  done["completed_at"] = "2025-11-20T10:00:00Z";
  list.push_back(done);
  return list;
}

json demo_account() {
  return json{{"email", "demo@quorlan.local"},
              {"password", "demo-password"},
              {"token", "demo-token-0000000000000000"},
              {"name", "Demo User"},
              {"credits", 500},
              // What /user-usage and /validate-token tell about the account.
              {"user_id", 1001},
              {"tier", {{"name", "Free"}, {"plan", "free"}}},
              {"allow_training", 0},
              {"plan_credits_per_month", 500},
              {"subscription_credits_balance", 400},
              {"reward_credits_balance", 50},
              {"manual_credits_balance", 50},
              {"credits_spent_today", 0},
              {"credits_spent_this_month", 0},
              {"reward_credits_earned_this_month", 0},
              {"manual_credits_earned_this_month", 0},
              {"total_reward_credits_earned", 50},
              {"email_account_credit_enabled", 1},
              {"email_marketing_updates_enabled", 0},
              {"qzt_tokens", 0},
              {"streak_days", 0},
              {"best_streak_days", 0},
              {"week_active", json::array({0, 0, 0, 0, 0, 0, 0})},
              {"active_boosts", json::array()},
              {"usage", demo_usage()},
              {"tos_accepted_version", "1.0"},
              {"referral", demo_referral()}};
}

json demo_milestones() {
  return json::array({
      {{"level", 1},
       {"label", "Starter"},
       {"icon", "seed"},
       {"threshold", 0},
       {"credits_reward", 0}},
      {{"level", 2},
       {"label", "Writer"},
       {"icon", "pen"},
       {"threshold", 100},
       {"credits_reward", 25}},
      {{"level", 3},
       {"label", "Author"},
       {"icon", "book"},
       {"threshold", 500},
       {"credits_reward", 100}},
  });
}

// The local AI engine's hosts: the engine project's release host (latest-release pages per
// account, asset downloads), its release API (release records with asset digests), the model
// hub (the model's path with its stated digest) and the file host they redirect to. See
// README.md, "Local AI engine hosts".
json initial_llm_state() {
  return json{{"latest", json::object()},
              {"assets", json::object()},
              {"files", json::object()},
              {"model", nullptr},
              {"files_host", "files.quorlan.test"}};
}

// The style memory's two calls: the length of the vectors /embed answers with, and the brief
// /generate-style-brief answers with, "{n}" standing for the number of examples it was sent.
json initial_style_state() {
  return json{{"embed_dimensions", 384},
              {"brief", "Writes in a clear, friendly tone with short sentences ({n} examples)."}};
}

json initial_provider_state();

// Besides the accounts: the program's release list, that is the latest release record (null:
// none published yet), the installer files by name, and the origin the download links redirect
// to (empty: this service under the host name "localhost", so a download crosses to another
// host as it does on the real release host).
json initial_state() {
  return json{
      {"accounts", json::array({demo_account()})},
      {"milestones", demo_milestones()},
      // The quests every account starts with (an account gets its own copy at its first quest
      // request, so the account records tests patch stay small).
      {"quests", demo_quests()},
      {"app_config",
       {{"onboarding_media_visible", true},
        {"psi_word_multiplier", 2},
        {"psi_auto_sync_interval_secs", 3600}}},
      {"tos_current_version", "1.0"},
      // Friends' codes /referral/redeem takes besides the accounts' own, with their credits.
      {"referral_codes", {{"FRIEND-25", 25}}},
      // What the administrator endpoints take in X-Admin-Token.
      {"admin_token", "standin-admin-token-0000"},
      {"release", nullptr},
      {"releases", json::array()},
      {"release_files", json::object()},
      {"release_files_origin", ""},
      {"llm", initial_llm_state()},
      // The guide's demonstration videos: their records by file name, and the files served.
      {"onboarding_media", json::object()},
      {"media_files", json::object()},
      {"style", initial_style_state()},
      {"provider", initial_provider_state()},
      {"local_llm_prompts",
       {{"local_llm_word_warn_threshold", 200}, {"enhancement_guard_strictness", "balanced"}}}};
}

// ---- shared state ----

// What the next request to a path does instead of its normal answer.
struct Script {
  std::string method;  // "" or "*": any method
  std::string path;
  int status = 200;
  std::string body;
  bool has_body = false;
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;
  int delay_ms = 0;
  std::string action = "reply";  // reply, stall, drop, close_mid_body, trickle
  int stall_ms = DEFAULT_STALL_MS;
  int trickle_ms = 1000;
  int trickle_bytes = 1;
  int times = 1;
};

struct Service {
  std::mutex mutex;
  std::condition_variable wake;  // wakes sleeping handlers at reset and at exit
  std::uint64_t epoch = 0;       // moves on at every reset and at exit
  json state = initial_state();
  json requests = json::array();
  std::deque<Script> scripts;
  std::atomic<long> accepted{0};
  Clock::time_point started = Clock::now();
};

Service g_service;

// Sleeps up to ms; false when a reset or the exit cut it short.
bool nap(int ms) {
  std::unique_lock lock(g_service.mutex);
  const std::uint64_t epoch = g_service.epoch;
  return !g_service.wake.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return g_service.epoch != epoch; });
}

// Counts every accepted connection: the server hands each one to its task queue.
class CountingQueue final : public httplib::TaskQueue {
 public:
  CountingQueue(int threads, std::atomic<long>* counter) : pool_(threads), counter_(counter) {}
  void enqueue(std::function<void()> fn) override {
    if (counter_) counter_->fetch_add(1);
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<long>* counter_;
};

// "http" or "https": what the service port speaks.
const char* g_listener_scheme();

// ---- the service's own answers ----

struct Reply {
  int status = 200;
  json body = json::object();
  std::string html;  // when set, the reply is this page instead of the JSON body
  // A reply that is not JSON: these bytes with this content type, and extra headers.
  std::optional<std::string> raw_body;
  std::string content_type = "application/octet-stream";
  std::map<std::string, std::string> headers;
  // A body streamed by this function instead (large files, bodies without a length).
  std::function<void(httplib::Response&)> stream;
};

using RouteHandler = std::function<Reply(const httplib::Request&, const json& body)>;

struct Route {
  const char* method;
  const char* path;
  RouteHandler handler;
};

std::optional<json> find_account_by_token(const std::string& token) {
  std::lock_guard lock(g_service.mutex);
  for (const auto& a : g_service.state["accounts"])
    if (a.value("token", "") == token && !token.empty()) return a;
  return std::nullopt;
}

Reply health(const httplib::Request&, const json&) {
  return {200, json{{"status", "ok"}}};
}

Reply enhance_warmup(const httplib::Request&, const json& body) {
  const std::string token = body.is_object() ? body.value("token", "") : "";
  if (!find_account_by_token(token)) return {401, json{{"error", "Invalid token"}}};
  return {200, json{{"status", "warm"}}};
}

std::string token_of(const json& body) {
  const json t = body.is_object() ? body.value("token", json()) : json();
  return t.is_string() ? t.get<std::string>() : std::string();
}

const Reply INVALID_SESSION{401, json{{"error", "Invalid or expired session"}}};

Reply validate_token(const httplib::Request&, const json& body) {
  const std::string token = token_of(body);
  if (token.empty()) return {400, json{{"error", "Token required"}}};
  const auto account = find_account_by_token(token);
  if (!account) return INVALID_SESSION;
  json user = json::object();
  for (const char* key : {"email", "credits", "allow_training", "qzt_tokens"})
    if (account->contains(key)) user[key] = (*account)[key];
  std::lock_guard lock(g_service.mutex);
  return {200, json{{"valid", true},
                    {"user", user},
                    {"app_config", g_service.state.value("app_config", json::object())}}};
}

// Events are only recorded (as every request is); nothing else happens to them.
Reply log_session(const httplib::Request&, const json&) {
  return {200, json{{"status", "logged"}}};
}

Reply user_usage(const httplib::Request& req, const json& body) {
  const auto account = find_account_by_token(token_of(body));
  if (!account) return INVALID_SESSION;
  json reply = json::object();
  reply["tier"] = account->value("tier", json::object());
  reply["credits"] = account->value("credits", 0);
  json rows = account->value("usage", json::array());
  if (req.has_param("limit")) {
    const long limit = std::strtol(req.get_param_value("limit").c_str(), nullptr, 10);
    if (limit >= 0 && rows.is_array() && rows.size() > static_cast<std::size_t>(limit))
      rows.erase(rows.begin() + limit, rows.end());
  }
  reply["usage"] = rows;
  for (const char* key :
       {"user_id", "email_account_credit_enabled", "email_marketing_updates_enabled",
        "plan_credits_per_month", "credits_spent_today", "credits_spent_this_month",
        "reward_credits_earned_this_month", "manual_credits_earned_this_month",
        "reward_credits_balance", "manual_credits_balance", "subscription_credits_balance",
        "total_reward_credits_earned", "streak_days", "best_streak_days", "week_active",
        "qzt_tokens", "active_boosts", "discount_pct", "discount_expires_at"})
    if (account->contains(key)) reply[key] = (*account)[key];
  return {200, reply};
}

Reply level_milestones(const httplib::Request&, const json& body) {
  if (!find_account_by_token(token_of(body))) return INVALID_SESSION;
  std::lock_guard lock(g_service.mutex);
  return {200, json{{"milestones", g_service.state.value("milestones", json::array())}}};
}

// The account's AI-training consent: stored as the account's `allow_training` (1 or 0), which
// the token check and the usage reply answer from then on.
Reply training_consent(const httplib::Request&, const json& body) {
  const std::string token = token_of(body);
  std::lock_guard lock(g_service.mutex);
  for (auto& account : g_service.state["accounts"]) {
    if (token.empty() || account.value("token", "") != token) continue;
    const json wanted = body.value("allow_training", json(false));
    const bool allow = wanted.is_boolean()  ? wanted.get<bool>()
                       : wanted.is_number() ? wanted.get<double>() != 0
                                            : false;
    account["allow_training"] = allow ? 1 : 0;
    return {200, json{{"success", true}, {"allow_training", allow}}};
  }
  return {401, json{{"error", "Invalid token"}}};
}

// An activity record (a quest's progress): only recorded, as every request is.
Reply track_activity(const httplib::Request&, const json& body) {
  if (!find_account_by_token(token_of(body))) return {401, json{{"error", "Invalid token"}}};
  return {200, json{{"success", true}}};
}

// The terms fields of a reply, for an account as it stands.
json terms_fields(const json& account, const std::string& current) {
  const std::string accepted = account.value("tos_accepted_version", "");
  return json{{"tos_current_version", current},
              {"tos_accepted_version", accepted},
              {"tos_update_required", accepted != current}};
}

// An account that has not accepted the current terms may not use AI actions: the refusal that
// the enhancement call answers with (its error names the terms and the privacy policy). The
// caller holds the service's lock.
std::optional<Reply> terms_refusal(const json& account) {
  const std::string current = g_service.state.value("tos_current_version", "");
  if (current.empty() || account.value("tos_accepted_version", "") == current) return std::nullopt;
  return Reply{
      403, json{{"error",
                 "Please accept the current Terms of Service and Privacy Policy to continue."}}};
}

// Stores the account's acceptance of the current terms. A version that is not the current one
// is refused with 409 and the current version, so the program can try again with it.
Reply accept_tos(const httplib::Request&, const json& body) {
  const std::string token = body.is_object() ? body.value("token", "") : "";
  std::lock_guard lock(g_service.mutex);
  const std::string current = g_service.state.value("tos_current_version", "");
  for (auto& account : g_service.state["accounts"]) {
    if (token.empty() || account.value("token", "") != token) continue;
    if (body.contains("version") && body["version"] != current)
      return {409,
              json{{"error", "Terms version is not current"}, {"tos_current_version", current}}};
    account["tos_accepted_version"] = current;
    json reply{{"ok", true}};
    reply.update(terms_fields(account, current));
    json user{{"email", account.value("email", "")}};
    user.update(terms_fields(account, current));
    reply["user"] = std::move(user);
    return {200, reply};
  }
  return {401, json{{"error", "Invalid token"}}};
}

// The product web site's two legal pages, for tests that point the site's address here.
Reply legal_page(const char* title, const char* text) {
  Reply r;
  r.html = std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>") + title +
           "</title></head><body><nav><a href=\"/\">Quorlan</a></nav><main class=\"legal\"><h1>" +
           title + "</h1><p>Last updated: March 5, 2026</p><p>" + text +
           "</p></main><footer>Stand-in</footer></body></html>";
  return r;
}
Reply terms_page(const httplib::Request&, const json&) {
  return legal_page("Terms of Service",
                    "These stand-in terms govern the use of the Quorlan test service.");
}
Reply privacy_page(const httplib::Request&, const json&) {
  return legal_page("Privacy Policy",
                    "The stand-in service keeps everything in memory and forgets it at exit.");
}

// ---- /enhance: a deterministic, plausible improvement ----

constexpr int ENHANCE_COST = 1;
constexpr const char* ENHANCE_MODEL = "standin-writer-1";

// Common slips the stand-in corrects, in lower case.
const std::map<std::string, std::string>& corrections() {
  static const std::map<std::string, std::string> table = {
      {"teh", "the"},           {"recieve", "receive"},
      {"seperate", "separate"}, {"definately", "definitely"},
      {"occured", "occurred"},  {"untill", "until"},
      {"wich", "which"},        {"dont", "don't"},
      {"doesnt", "doesn't"},    {"cant", "can't"},
      {"wont", "won't"},        {"alot", "a lot"},
  };
  return table;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// One word: corrected from the table (a capital first letter kept), "i" as "I".
std::string correct_word(std::string word) {
  std::size_t a = 0, b = word.size();
  while (a < b && !is_ascii_letter(word[a])) ++a;
  while (b > a && !is_ascii_letter(word[b - 1]) && word[b - 1] != '\'') --b;
  std::string core = word.substr(a, b - a), lower = core;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string fixed = core;
  if (lower == "i")
    fixed = "I";
  else if (auto it = corrections().find(lower); it != corrections().end()) {
    fixed = it->second;
    if (!core.empty() && core[0] >= 'A' && core[0] <= 'Z') fixed[0] = upper(fixed[0]);
  }
  return word.substr(0, a) + fixed + word.substr(b);
}

// Blanks collapsed, slips corrected, sentences begun with a capital, a final stop added.
std::string improve(const std::string& text) {
  std::vector<std::string> words;
  std::string current;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!current.empty()) words.push_back(correct_word(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) words.push_back(correct_word(current));
  std::string out;
  bool sentence_start = true;
  for (std::string& w : words) {
    if (sentence_start)
      for (char& c : w)
        if (is_ascii_letter(c)) {
          c = upper(c);
          break;
        }
    if (!out.empty()) out += ' ';
    out += w;
    const char last = w.back();
    sentence_start = last == '.' || last == '!' || last == '?';
  }
  if (!out.empty() &&
      (is_ascii_letter(out.back()) || std::isdigit(static_cast<unsigned char>(out.back()))))
    out += '.';
  return out;
}

Reply enhance(const httplib::Request&, const json& body) {
  const auto started = Clock::now();
  const std::string token = body.is_object() ? body.value("token", "") : "";
  const json text = body.is_object() ? body.value("text", json()) : json();
  std::lock_guard lock(g_service.mutex);
  json* account = nullptr;
  for (auto& a : g_service.state["accounts"])
    if (!token.empty() && a.value("token", "") == token) account = &a;
  if (!account) return {401, json{{"error", "Invalid token"}}};
  if (auto refusal = terms_refusal(*account)) return *refusal;
  if (!text.is_string() ||
      text.get<std::string>().find_first_not_of(" \t\r\n") == std::string::npos)
    return {400, json{{"error", "No text provided"}}};
  const int credits = (*account).value("credits", 0);
  if (credits < ENHANCE_COST) return {402, json{{"error", "Not enough credits"}}};
  (*account)["credits"] = credits - ENHANCE_COST;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  return {200, json{{"enhanced_text", improve(text.get<std::string>())},
                    {"credits", credits - ENHANCE_COST},
                    {"credits_used", ENHANCE_COST},
                    {"gpt_model", ENHANCE_MODEL},
                    {"timings",
                     {{"total_ms", ms},
                      {"openai_ms", 0.0},
                      {"db_ms", 0.0},
                      {"model", ENHANCE_MODEL},
                      {"speed_profile", "standin"}}}}};
}

// ---- the style memory: embeddings and the style brief ----

// The words of a text: lower-cased runs of letters and digits.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || u >= 0x80) {
      w += static_cast<char>(std::tolower(u));
    } else if (!w.empty()) {
      out.push_back(std::move(w));
      w.clear();
    }
  }
  if (!w.empty()) out.push_back(std::move(w));
  return out;
}

// A bag of the text's words hashed into a fixed number of slots and scaled to length 1, so
// texts that share words point the same way (all zero without words).
json embed_vector(const std::string& text, std::size_t dims) {
  std::vector<double> v(dims, 0.0);
  for (const auto& w : words_of(text)) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (char c : w) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    v[h % dims] += 1.0;
  }
  double norm = 0;
  for (double x : v) norm += x * x;
  norm = std::sqrt(norm);
  if (norm > 0)
    for (double& x : v) x /= norm;
  return json(v);
}

Reply embed(const httplib::Request&, const json& body) {
  const std::string token = token_of(body);
  if (!find_account_by_token(token)) return {401, json{{"error", "Invalid token"}}};
  const json text = body.is_object() ? body.value("text", json()) : json();
  if (!text.is_string() || text.get<std::string>().empty())
    return {400, json{{"error", "No text provided"}}};
  std::size_t dims = 0;
  {
    std::lock_guard lock(g_service.mutex);
    const json style = g_service.state.value("style", json::object());
    const json d = style.is_object() ? style.value("embed_dimensions", json(384)) : json(384);
    dims = d.is_number_unsigned() ? d.get<std::size_t>() : 384;
  }
  if (dims == 0) dims = 1;
  return {200, json{{"embedding", embed_vector(text.get<std::string>(), dims)}}};
}

Reply generate_style_brief(const httplib::Request&, const json& body) {
  const std::string token = token_of(body);
  if (!find_account_by_token(token)) return {401, json{{"error", "Invalid token"}}};
  const json examples = body.is_object() ? body.value("examples", json()) : json();
  if (!examples.is_array() || examples.size() < 3)
    return {400, json{{"error", "At least 3 examples are required"}}};
  std::string brief;
  {
    std::lock_guard lock(g_service.mutex);
    const json style = g_service.state.value("style", json::object());
    const json b = style.is_object() ? style.value("brief", json("")) : json("");
    brief = b.is_string() ? b.get<std::string>() : "";
  }
  if (const auto at = brief.find("{n}"); at != std::string::npos)
    brief.replace(at, 3, std::to_string(examples.size()));
  return {200, json{{"brief", brief}}};
}

// ---- the local AI engine's service endpoints ----

// The values the service configures for the local engine (prompts, dictionary, language
// rules, thresholds): the state's `local_llm_prompts` record as it is.
Reply local_llm_prompts(const httplib::Request&, const json&) {
  std::lock_guard lock(g_service.mutex);
  return {200, g_service.state.value("local_llm_prompts", json::object())};
}

// The credits one local enhancement costs: the state's app-config value
// `local_llm_credits_per_enhance`, 1 when it is absent or not a whole number.
int local_enhance_rate() {
  const json config = g_service.state.value("app_config", json::object());
  const json rate =
      config.is_object() ? config.value("local_llm_credits_per_enhance", json(1)) : json(1);
  return rate.is_number_integer() ? rate.get<int>() : 1;
}

// One local enhancement: the account's credits less the rate. An unknown token is refused with
// 403, an account that cannot pay the rate with 400; the account is left as it was.
Reply local_enhance_usage(const httplib::Request&, const json& body) {
  const std::string token = token_of(body);
  std::lock_guard lock(g_service.mutex);
  for (auto& account : g_service.state["accounts"]) {
    if (token.empty() || account.value("token", "") != token) continue;
    const int rate = local_enhance_rate();
    const int credits = account.value("credits", 0);
    if (credits < rate) return {400, json{{"error", "Insufficient credits"}}};
    account["credits"] = credits - rate;
    return {200, json{{"credits", credits - rate}}};
  }
  return {403, json{{"error", "Invalid token"}}};
}

// Local enhancements queued while the service was away: the rate for each entry, the credits
// never going below 0. 403 for an unknown token, 400 without an `entries` list.
Reply local_enhance_usage_batch(const httplib::Request&, const json& body) {
  const std::string token = token_of(body);
  const json entries = body.is_object() ? body.value("entries", json()) : json();
  std::lock_guard lock(g_service.mutex);
  for (auto& account : g_service.state["accounts"]) {
    if (token.empty() || account.value("token", "") != token) continue;
    if (!entries.is_array()) return {400, json{{"error", "entries required"}}};
    const int cost = local_enhance_rate() * static_cast<int>(entries.size());
    const int credits = std::max(0, account.value("credits", 0) - cost);
    account["credits"] = credits;
    return {
        200,
        json{{"ok", true}, {"processed", static_cast<int>(entries.size())}, {"credits", credits}}};
  }
  return {403, json{{"error", "Invalid token"}}};
}

// ---- the own-key provider: an OpenAI-compatible chat-completions API under /v1 ----

// The provider the own-key route reaches with the user's key (see README.md, "Own-key
// provider"): the key it accepts, the account's balance, and the shape of its answers.
json initial_provider_state() {
  return json{{"api_key", "sk-standin-provider-0000"},
              {"balance", 100},
              {"shape", "message"},
              {"shapes", json::array()},
              {"stall_ms", DEFAULT_STALL_MS}};
}

constexpr const char* PROVIDER_MODEL_FALLBACK = "deepseek-chat";
constexpr const char* SELECTED_OPEN = "<selected_text>\n";
constexpr const char* SELECTED_CLOSE = "\n</selected_text>";

json provider_error(const char* message, const char* type) {
  return json{
      {"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", type}}}};
}

// The text between the user message's markers (the whole message when it has none).
std::string selected_text_of(const json& body) {
  const json messages = body.is_object() ? body.value("messages", json()) : json();
  if (!messages.is_array()) return {};
  for (const auto& m : messages) {
    if (!m.is_object() || m.value("role", "") != "user") continue;
    const json content = m.value("content", json());
    if (!content.is_string()) return {};
    std::string text = content.get<std::string>();
    const auto open = text.find(SELECTED_OPEN);
    const auto close = text.rfind(SELECTED_CLOSE);
    if (open != std::string::npos && close != std::string::npos &&
        close >= open + std::strlen(SELECTED_OPEN))
      text =
          text.substr(open + std::strlen(SELECTED_OPEN), close - open - std::strlen(SELECTED_OPEN));
    return text;
  }
  return {};
}

json chat_choice(const json& content, const json& finish_reason) {
  return json{{"index", 0},
              {"message", {{"role", "assistant"}, {"content", content}}},
              {"finish_reason", finish_reason}};
}

// The answer in the shape asked for; the text is the stand-in's improvement of the selected
// text, which keeps placeholders such as [NAME_1] as they are.
Reply chat_answer(const std::string& shape, const std::string& text, const json& body) {
  const std::string model = body.value("model", PROVIDER_MODEL_FALLBACK);
  json reply{{"id", "chatcmpl-standin"}, {"object", "chat.completion"}, {"model", model}};
  const json usage{{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}};
  if (shape == "not_json") {
    Reply r;
    r.raw_body = "<html><body>upstream answered</body></html>";
    r.content_type = "text/html";
    return r;
  }
  if (shape == "content_list") {
    // The text in two pieces, an object's `text` and a plain string, joined without a
    // separator by the reader.
    const auto cut = text.find(' ');
    const std::string head = cut == std::string::npos ? text : text.substr(0, cut);
    const std::string tail = cut == std::string::npos ? std::string() : text.substr(cut);
    reply["choices"] = json::array(
        {chat_choice(json::array({json{{"type", "text"}, {"text", head}}, tail}), "stop")});
  } else if (shape == "data_choices") {
    reply["data"] = json{{"choices", json::array({chat_choice(text, "stop")})}};
  } else if (shape == "output_text") {
    reply = json{{"id", "resp-standin"}, {"model", model}, {"output_text", text}};
  } else if (shape == "choice_text") {
    reply["choices"] = json::array({json{{"index", 0}, {"text", text}, {"finish_reason", "stop"}}});
  } else if (shape == "empty") {
    reply["choices"] =
        json::array({json{{"index", 0}, {"message", {{"role", "assistant"}, {"content", ""}}}}});
  } else if (shape.rfind("empty_", 0) == 0) {
    reply["choices"] = json::array({chat_choice("", shape.substr(6))});
  } else {
    reply["choices"] = json::array({chat_choice(text, "stop")});
  }
  reply["usage"] = usage;
  return {200, reply};
}

Reply provider_chat(const httplib::Request& req, const json& body) {
  std::string shape;
  int stall_ms = DEFAULT_STALL_MS;
  {
    std::lock_guard lock(g_service.mutex);
    json& provider = g_service.state["provider"];
    if (!provider.is_object()) provider = initial_provider_state();
    const std::string expected = "Bearer " + provider.value("api_key", "");
    if (req.get_header_value("Authorization") != expected)
      return {401, provider_error("Authentication Fails, Your api key is invalid",
                                  "authentication_error")};
    if (provider.value("balance", 0) <= 0)
      return {402, provider_error("Insufficient Balance", "insufficient_balance")};
    json& queued = provider["shapes"];
    if (queued.is_array() && !queued.empty()) {
      shape = queued.front().is_string() ? queued.front().get<std::string>() : "";
      queued.erase(queued.begin());
    } else {
      shape = provider.value("shape", "message");
    }
    stall_ms = provider.value("stall_ms", DEFAULT_STALL_MS);
  }
  if (!body.is_object() || !body.contains("messages"))
    return {400, provider_error("messages required", "invalid_request_error")};
  if (shape == "stall" && !nap(stall_ms)) return {200, json::object()};
  return chat_answer(shape, improve(selected_text_of(body)), body);
}

// ---- sign-in: password accounts held in the state ----

// An account may carry "email_verified": false (its confirmation link not followed yet: /login
// refuses it) and "mfa_required": true (each password sign-in e-mails a six-digit code, kept
// in the account as "pending_code" where a test reads it through the control state).
constexpr int CODE_MODULO = 1000000;
std::atomic<unsigned> g_issued{0};

std::string text_of(const json& body, const char* key) {
  const json v = body.is_object() ? body.value(key, json()) : json();
  return v.is_string() ? v.get<std::string>() : std::string();
}

std::string lower_trimmed(std::string s) {
  const auto a = s.find_first_not_of(" \t\r\n");
  const auto b = s.find_last_not_of(" \t\r\n");
  s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

json user_of(const json& account) {
  json user = json{{"email", account.value("email", "")}, {"credits", account.value("credits", 0)}};
  for (const char* key : {"tos_current_version", "tos_accepted_version", "tos_update_required"})
    if (account.contains(key)) user[key] = account[key];
  return user;
}

Reply login(const httplib::Request&, const json& body) {
  const std::string email = lower_trimmed(text_of(body, "email"));
  const std::string password = text_of(body, "password");
  if (email.empty() || password.empty())
    return {400, json{{"error", "Email and password are required"}}};
  std::lock_guard lock(g_service.mutex);
  for (auto& a : g_service.state["accounts"]) {
    if (lower_trimmed(a.value("email", "")) != email) continue;
    if (a.value("password", "") != password) break;
    if (!a.value("email_verified", true))
      return {403, json{{"email_verification_required", true},
                        {"error", "Please confirm your email address before signing in."}}};
    const std::string trusted = text_of(body, "trusted_device_token");
    const bool trusted_ok = !trusted.empty() && trusted == a.value("trusted_device_token", "");
    if (a.value("mfa_required", false) && !trusted_ok) {
      const unsigned n = (g_issued.fetch_add(1) * 7919u + 104729u) % CODE_MODULO;
      char code[8];
      std::snprintf(code, sizeof code, "%06u", n);
      a["pending_code"] = code;
      return {202,
              json{{"mfa_required", true}, {"message", "We sent a 6-digit code to your email."}}};
    }
    return {200, json{{"token", a.value("token", "")}, {"user", user_of(a)}}};
  }
  return {401, json{{"error", "Invalid email or password"}}};
}

Reply register_account(const httplib::Request&, const json& body) {
  const std::string email = text_of(body, "email");
  const std::string password = text_of(body, "password");
  if (email.find('@') == std::string::npos || password.empty())
    return {400, json{{"error", "A valid email and a password are required"}}};
  std::lock_guard lock(g_service.mutex);
  for (const auto& a : g_service.state["accounts"])
    if (lower_trimmed(a.value("email", "")) == lower_trimmed(email))
      return {409, json{{"error", "An account with this email already exists"}}};
  const bool verify = g_service.state.value("register_requires_verification", false);
  json account = demo_account();
  account["email"] = lower_trimmed(email);
  account["password"] = password;
  account["token"] = "standin-token-" + std::to_string(g_service.state["accounts"].size() + 1) +
                     "-" + std::to_string(g_issued.fetch_add(1));
  account["user_id"] = 1000 + static_cast<int>(g_service.state["accounts"].size()) + 1;
  account["usage"] = json::array();
  account["referral"] =
      referral_record("REF" + std::to_string(account["user_id"].get<int>()), json::array());
  account["email_verified"] = !verify;
  g_service.state["accounts"].push_back(account);
  return {201, json{{"success", true}, {"verification_required", verify}}};
}

// ---- the administrator endpoints ----

// Each answers 401 unless X-Admin-Token equals the state's `admin_token` (never when that is
// empty).
const Reply ADMIN_REFUSED{401, json{{"error", "Invalid admin token"}}};

bool admin_allowed(const httplib::Request& req) {
  const std::string given = req.get_header_value("X-Admin-Token");
  std::lock_guard lock(g_service.mutex);
  const json expected = g_service.state.value("admin_token", json());
  return expected.is_string() && !expected.get<std::string>().empty() &&
         given == expected.get<std::string>();
}

// The account a target names: by `id` (the numeric user id) or else by `email` (case and
// blanks ignored). Call with the service lock held.
json* admin_target(const json& body) {
  if (!body.is_object()) return nullptr;
  const json id = body.value("id", json());
  const std::string email = body.value("email", json("")).is_string()
                                ? lower_trimmed(body.value("email", std::string()))
                                : std::string();
  for (auto& account : g_service.state["accounts"]) {
    if (!id.is_null()) {
      if (account.value("user_id", json()) == id) return &account;
      continue;
    }
    if (!email.empty() && lower_trimmed(account.value("email", "")) == email) return &account;
  }
  return nullptr;
}

const Reply NO_SUCH_USER{404, json{{"error", "User not found"}}};

// Sets the account's earned-this-month counters back to 0.
Reply admin_reset_earned_month(const httplib::Request& req, const json& body) {
  if (!admin_allowed(req)) return ADMIN_REFUSED;
  if (!body.is_object() || body.value("confirm", json()) != json(true))
    return {400, json{{"error", "confirm required"}}};
  std::lock_guard lock(g_service.mutex);
  json* account = admin_target(body);
  if (!account) return NO_SUCH_USER;
  (*account)["reward_credits_earned_this_month"] = 0;
  (*account)["manual_credits_earned_this_month"] = 0;
  return {200, json{{"ok", true}}};
}

// Adds `amount` (a whole number, maybe negative) to the bucket named by `source` ("manual",
// "reward" or "subscription") and to the account's `credits`.
Reply admin_grant_credits(const httplib::Request& req, const json& body) {
  if (!admin_allowed(req)) return ADMIN_REFUSED;
  if (!body.is_object() || body.value("confirm", json()) != json(true))
    return {400, json{{"error", "confirm required"}}};
  const json amount = body.value("amount", json());
  if (!amount.is_number_integer()) return {400, json{{"error", "amount must be an integer"}}};
  const std::string source = body.value("source", json("")).is_string()
                                 ? body.value("source", std::string())
                                 : std::string();
  if (source != "manual" && source != "reward" && source != "subscription")
    return {400, json{{"error", "Unknown credit bucket"}}};
  std::lock_guard lock(g_service.mutex);
  json* account = admin_target(body);
  if (!account) return NO_SUCH_USER;
  const std::string bucket = source + "_credits_balance";
  const long long n = amount.get<long long>();
  (*account)[bucket] = account->value(bucket, 0LL) + n;
  (*account)["credits"] = account->value("credits", 0LL) + n;
  return {200,
          json{{"ok", true}, {"credits", (*account)["credits"]}, {bucket, (*account)[bucket]}}};
}

// Stores one service-wide value in the state's `app_config` (a whole-number text as a number).
Reply admin_app_config(const httplib::Request& req, const json& body) {
  if (!admin_allowed(req)) return ADMIN_REFUSED;
  const json key = body.is_object() ? body.value("key", json()) : json();
  if (!key.is_string() || key.get<std::string>().empty() || !body.contains("value"))
    return {400, json{{"error", "key and value required"}}};
  json value = body["value"];
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && end && *end == '\0') value = n;
  }
  std::lock_guard lock(g_service.mutex);
  g_service.state["app_config"][key.get<std::string>()] = value;
  return {200, json{{"ok", true}, {"key", key}, {"value", value}}};
}

// Answers the same whether or not the address has an account.
Reply forgot_password(const httplib::Request&, const json& body) {
  if (text_of(body, "email").find('@') == std::string::npos)
    return {400, json{{"error", "A valid email is required"}}};
  return {200, json{{"success", true},
                    {"message", "If the address has an account, a reset link was sent."}}};
}

// The e-mailed code: right when it equals the account's pending code, which it then uses up.
// With "remember_device" the reply carries a device token that later sign-ins may send instead.
Reply verify_email_code(const httplib::Request&, const json& body) {
  const std::string email = lower_trimmed(text_of(body, "email"));
  const std::string code = text_of(body, "code");
  std::lock_guard lock(g_service.mutex);
  for (auto& a : g_service.state["accounts"]) {
    if (lower_trimmed(a.value("email", "")) != email) continue;
    const std::string pending = a.value("pending_code", "");
    if (pending.empty() || code != pending)
      return {401, json{{"error", "Invalid or expired code"}}};
    a.erase("pending_code");
    json reply = json{{"success", true}, {"token", a.value("token", "")}, {"user", user_of(a)}};
    if (body.is_object() && body.value("remember_device", false)) {
      const std::string device = "standin-device-" + std::to_string(g_issued.fetch_add(1));
      a["trusted_device_token"] = device;
      reply["trusted_device_token"] = device;
    }
    return {200, reply};
  }
  return {400, json{{"error", "No code was requested for this address"}}};
}

// A fresh code for an address that has one pending.
Reply resend_email_code(const httplib::Request&, const json& body) {
  const std::string email = lower_trimmed(text_of(body, "email"));
  std::lock_guard lock(g_service.mutex);
  for (auto& a : g_service.state["accounts"]) {
    if (lower_trimmed(a.value("email", "")) != email || !a.contains("pending_code")) continue;
    const unsigned n = (g_issued.fetch_add(1) * 7919u + 104729u) % CODE_MODULO;
    char code[8];
    std::snprintf(code, sizeof code, "%06u", n);
    a["pending_code"] = code;
    return {200, json{{"success", true}}};
  }
  return {400, json{{"error", "No code was requested for this address"}}};
}

// The account of a body's token, for a handler that changes it. Call with the service lock
// held.
json* account_of_token(const std::string& token) {
  if (token.empty()) return nullptr;
  for (auto& a : g_service.state["accounts"])
    if (a.value("token", "") == token) return &a;
  return nullptr;
}

const Reply INVALID_TOKEN{401, json{{"error", "Invalid token"}}};

// A flag as a body may send it: true/false, or a number (0 is false).
std::optional<bool> flag_of(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  return std::nullopt;
}

// The account's two e-mail preferences: each key the body sends is stored (1 or 0); the reply
// holds both as they stand.
Reply email_preferences(const httplib::Request&, const json& body) {
  std::lock_guard lock(g_service.mutex);
  json* account = account_of_token(token_of(body));
  if (!account) return INVALID_TOKEN;
  for (const char* key : {"email_account_credit_enabled", "email_marketing_updates_enabled"})
    if (body.contains(key))
      if (const auto on = flag_of(body[key])) (*account)[key] = *on ? 1 : 0;
  return {200,
          json{{"success", true},
               {"email_account_credit_enabled", account->value("email_account_credit_enabled", 1)},
               {"email_marketing_updates_enabled",
                account->value("email_marketing_updates_enabled", 1)}}};
}

// Deletes the account's usage history.
Reply usage_reset(const httplib::Request&, const json& body) {
  std::lock_guard lock(g_service.mutex);
  json* account = account_of_token(token_of(body));
  if (!account) return INVALID_TOKEN;
  const std::size_t n = account->value("usage", json::array()).size();
  (*account)["usage"] = json::array();
  return {200, json{{"success", true}, {"deleted", n}}};
}

// A password change in two steps: without a code the service mails one (kept as the account's
// `pending_code`, which /resend-email-code renews) and answers 202; with that code the new
// password replaces the old one. The current password must be the account's.
Reply change_password(const httplib::Request&, const json& body) {
  std::lock_guard lock(g_service.mutex);
  json* account = account_of_token(token_of(body));
  if (!account) return INVALID_TOKEN;
  const json current = body.value("current_password", json());
  const json fresh = body.value("new_password", json());
  if (!current.is_string() || !fresh.is_string() || current.get<std::string>().empty() ||
      fresh.get<std::string>().empty())
    return {400, json{{"error", "Current and new password are required"}}};
  if (current.get<std::string>() != account->value("password", ""))
    return {401, json{{"error", "Current password is incorrect"}}};
  const json code = body.value("code", json());
  if (!code.is_string() || code.get<std::string>().empty()) {
    const unsigned n = (g_issued.fetch_add(1) * 7919u + 104729u) % CODE_MODULO;
    char text[8];
    std::snprintf(text, sizeof text, "%06u", n);
    (*account)["pending_code"] = text;
    return {202, json{{"success", true},
                      {"code_required", true},
                      {"message", "We sent a 6-digit code to your email."}}};
  }
  const std::string pending = account->value("pending_code", "");
  if (pending.empty() || code.get<std::string>() != pending)
    return {400, json{{"error", "Invalid or expired code"}}};
  (*account)["password"] = fresh;
  account->erase("pending_code");
  return {200, json{{"success", true}, {"message", "Password updated"}}};
}

// The account's referral record, made from its user id when it has none.
json& referral_of(json& account) {
  if (!account.contains("referral") || !account["referral"].is_object())
    account["referral"] =
        referral_record("REF" + std::to_string(account.value("user_id", 0)), json::array());
  return account["referral"];
}

Reply referral_me(const httplib::Request&, const json& body) {
  std::lock_guard lock(g_service.mutex);
  json* account = account_of_token(token_of(body));
  if (!account) return INVALID_TOKEN;
  const json& r = referral_of(*account);
  json reply = json::object();
  for (const char* key : {"url", "referral_link", "friends_credited_this_month",
                          "friends_redeemed_this_month", "monthly_limit", "referral_credits"})
    if (r.contains(key)) reply[key] = r[key];
  return {200, reply};
}

Reply referral_list(const httplib::Request&, const json& body) {
  std::lock_guard lock(g_service.mutex);
  json* account = account_of_token(token_of(body));
  if (!account) return INVALID_TOKEN;
  return {200, json{{"referrals", referral_of(*account).value("referrals", json::array())}}};
}

// A friend's code: another account's own code (its referral credits) or one of the state's
// `referral_codes`; one redeemed code per account. The credits go to the manual bucket.
Reply referral_redeem(const httplib::Request&, const json& body) {
  std::lock_guard lock(g_service.mutex);
  json* account = account_of_token(token_of(body));
  if (!account) return INVALID_TOKEN;
  const std::string code = text_of(body, "code");
  if (code.empty()) return {400, json{{"error", "Referral code required"}}};
  json& mine = referral_of(*account);
  if (code == mine.value("code", ""))
    return {400, json{{"error", "You cannot redeem your own referral code"}}};
  if (!mine.value("redeemed_code", json()).is_null())
    return {409, json{{"error", "A referral code was already redeemed on this account"}}};
  std::optional<long long> credits;
  const json codes = g_service.state.value("referral_codes", json::object());
  if (codes.is_object() && codes.contains(code) && codes[code].is_number_integer())
    credits = codes[code].get<long long>();
  for (auto& other : g_service.state["accounts"])
    if (&other != account && referral_of(other).value("code", "") == code)
      credits = referral_of(other).value("referral_credits", 25LL);
  if (!credits) return {404, json{{"error", "Invalid referral code"}}};
  mine["redeemed_code"] = code;
  (*account)["manual_credits_balance"] = account->value("manual_credits_balance", 0LL) + *credits;
  (*account)["credits"] = account->value("credits", 0LL) + *credits;
  return {200,
          json{{"success", true}, {"credits_added", *credits}, {"credits", (*account)["credits"]}}};
}

// ---- the Rewards programme ----
// Quests live in each account's `quests` list; a claim pays a claimable quest's `credits` into
// the reward bucket (and the lifetime total). A spin takes 20 reward credits and pays the prize
// of slot `spin_prize_index` of the state (0 at start). Perks cost what the request says
// (discounts by their percentage) and are recorded in the account's `active_boosts` or its
// discount.

constexpr long long SPIN_COST = 20;
constexpr long long DAY_S = 86400;

std::string iso_utc(long long epoch) {
  const std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

long long epoch_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

long long number_of(const json& v, long long fallback) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number()) return static_cast<long long>(v.get<double>());
  return fallback;
}

// Adds earned reward credits to the account's balances.
void pay_reward(json& account, long long credits) {
  account["reward_credits_balance"] =
      number_of(account.value("reward_credits_balance", json()), 0) + credits;
  account["credits"] = number_of(account.value("credits", json()), 0) + credits;
  account["total_reward_credits_earned"] =
      number_of(account.value("total_reward_credits_earned", json()), 0) + std::max(0LL, credits);
}

// The account's quests, copied from the state's at its first use. Call with the lock held.
json& quests_of(json& account) {
  if (!account.contains("quests") || !account["quests"].is_array())
    account["quests"] = g_service.state.value("quests", json::array());
  return account["quests"];
}

Reply quests_list(const httplib::Request&, const json& body) {
  std::lock_guard lock(g_service.mutex);
  json* account = account_of_token(token_of(body));
  if (!account) return INVALID_TOKEN;
  return {200, json{{"quests", quests_of(*account)}}};
}

Reply quests_complete(const httplib::Request&, const json& body) {
  std::lock_guard lock(g_service.mutex);
  json* account = account_of_token(token_of(body));
  if (!account) return INVALID_TOKEN;
  const std::string id = text_of(body, "quest_id");
  for (auto& q : quests_of(*account)) {
    if (q.value("id", "") != id) continue;
    if (q.value("completed", false)) return {409, json{{"error", "Quest already claimed"}}};
    if (!q.value("eligible", false) ||
        number_of(q.value("progress", json()), 0) < number_of(q.value("target", json()), 1))
      return {400, json{{"error", "Quest not complete yet"}}};
    const long long credits = number_of(q.value("credits", json()), 0);
    const long long tokens = std::max(1LL, number_of(q.value("qzt_reward", json()), 0));
    q["completed"] = true;
    q["eligible"] = false;
    q["status"] = "completed";
    q["completed_at"] = iso_utc(epoch_now());
    pay_reward(*account, credits);
    (*account)["qzt_tokens"] = number_of(account->value("qzt_tokens", json()), 0) + tokens;
    return {200, json{{"success", true},
                      {"credits_awarded", credits},
                      {"new_qzt_balance", (*account)["qzt_tokens"]},
                      {"new_balance", (*account)["reward_credits_balance"]}}};
  }
  return {404, json{{"error", "Quest not found"}}};
}

Reply submit_review_claim(const httplib::Request&, const json& body) {
  std::lock_guard lock(g_service.mutex);
  json* account = account_of_token(token_of(body));
  if (!account) return INVALID_TOKEN;
  if (!account->contains("review_claims")) (*account)["review_claims"] = json::array();
  (*account)["review_claims"].push_back(text_of(body, "platform"));
  return {200, json{{"success", true}}};
}

// The prizes of the strip's ten slots: label and reward credits paid.
const std::vector<std::pair<const char*, long long>>& spin_prizes() {
  static const std::vector<std::pair<const char*, long long>> table = {
      {"+25 RC", 25},       {"Daily 2x", 0}, {"+35 RC", 35},           {"Missed", 0},
      {"+45 RC", 45},       {"+1 Day", 0},   {"Try Again", SPIN_COST}, {"+60 RC", 60},
      {"Streak Shield", 0}, {"Missed", 0}};
  return table;
}

Reply spin(const httplib::Request&, const json& body) {
  std::lock_guard lock(g_service.mutex);
  json* account = account_of_token(token_of(body));
  if (!account) return INVALID_TOKEN;
  if (number_of(account->value("reward_credits_balance", json()), 0) < SPIN_COST)
    return {400, json{{"error", "Not enough RC to spin"}}};
  const long long slot = number_of(g_service.state.value("spin_prize_index", json()), 0);
  if (slot < 0 || slot >= static_cast<long long>(spin_prizes().size()))
    return {500, json{{"error", "No prize in that slot"}}};
  const auto& [label, credits] = spin_prizes()[static_cast<std::size_t>(slot)];
  // The cost is spent (it does not lower the lifetime total); the prize is earned.
  (*account)["reward_credits_balance"] =
      number_of(account->value("reward_credits_balance", json()), 0) - SPIN_COST;
  (*account)["credits"] = number_of(account->value("credits", json()), 0) - SPIN_COST;
  pay_reward(*account, credits);
  return {200, json{{"success", true},
                    {"prize_index", slot},
                    {"prize_label", label},
                    {"credits_awarded", credits},
                    {"new_credit_balance", (*account)["credits"]}}};
}

// Takes `cost` reward credits, or answers why not.
std::optional<Reply> spend_rc(json& account, long long cost) {
  if (cost < 0) return Reply{400, json{{"error", "Invalid cost"}}};
  if (number_of(account.value("reward_credits_balance", json()), 0) < cost)
    return Reply{400, json{{"error", "Not enough RC"}}};
  account["reward_credits_balance"] =
      number_of(account.value("reward_credits_balance", json()), 0) - cost;
  account["credits"] = number_of(account.value("credits", json()), 0) - cost;
  return std::nullopt;
}

// Records a boost for 7 days (a day for the daily multiplier and the quest extension).
json add_boost(json& account, const json& body) {
  const std::string type = text_of(body, "boost_type");
  const json value = body.contains("boost_value") && body["boost_value"].is_number()
                         ? body["boost_value"]
                         : json(1);
  const long long days = (type == "daily_multiplier" || type == "quest_extension") ? 1 : 7;
  const long long expires = epoch_now() + days * DAY_S;
  if (!account.contains("active_boosts") || !account["active_boosts"].is_array())
    account["active_boosts"] = json::array();
  account["active_boosts"].push_back(
      json{{"boost_type", type}, {"boost_value", value}, {"expires_at", expires}});
  return json{{"boost_type", type}, {"boost_value", value}, {"expires_at", iso_utc(expires)}};
}

Reply perks_buy(const httplib::Request&, const json& body) {
  std::lock_guard lock(g_service.mutex);
  json* account = account_of_token(token_of(body));
  if (!account) return INVALID_TOKEN;
  if (text_of(body, "boost_type").empty()) return {400, json{{"error", "boost_type required"}}};
  if (auto refused = spend_rc(*account, number_of(body.value("cost", json()), -1))) return *refused;
  json reply = add_boost(*account, body);
  reply["success"] = true;
  reply["rc_balance"] = (*account)["reward_credits_balance"];
  return {200, reply};
}

Reply perks_activate_boost(const httplib::Request&, const json& body) {
  std::lock_guard lock(g_service.mutex);
  json* account = account_of_token(token_of(body));
  if (!account) return INVALID_TOKEN;
  if (text_of(body, "boost_type").empty()) return {400, json{{"error", "boost_type required"}}};
  if (auto refused = spend_rc(*account, number_of(body.value("cost", json()), -1))) return *refused;
  json reply = add_boost(*account, body);
  reply["success"] = true;
  reply["new_reward_credits"] = (*account)["reward_credits_balance"];
  return {200, reply};
}

Reply perks_activate_discount(const httplib::Request&, const json& body) {
  std::lock_guard lock(g_service.mutex);
  json* account = account_of_token(token_of(body));
  if (!account) return INVALID_TOKEN;
  static const std::map<long long, long long> costs = {{5, 50}, {10, 90}, {15, 120}};
  const long long pct = number_of(body.value("discount_pct", json()), 0);
  const auto it = costs.find(pct);
  if (it == costs.end()) return {400, json{{"error", "Unknown discount"}}};
  if (auto refused = spend_rc(*account, it->second)) return *refused;
  (*account)["discount_pct"] = pct;
  (*account)["discount_expires_at"] = iso_utc(epoch_now() + 7 * DAY_S);
  return {200, json{{"success", true},
                    {"discount_pct", pct},
                    {"discount_expires_at", (*account)["discount_expires_at"]},
                    {"new_reward_credits", (*account)["reward_credits_balance"]}}};
}

// Google sign-in: the start answers with a redirect to a consent page of the stand-in's own
// ("google_consent_url" in the state replaces it); the attempt signs in when a test marks it
// through POST /control/google-signin, which puts its id in "google_sessions".
Reply google_start(const httplib::Request& req, const json&) {
  const std::string id = req.get_param_value("session_id");
  if (id.empty()) return {400, json{{"error", "session_id missing"}}};
  std::string target;
  {
    std::lock_guard lock(g_service.mutex);
    target = g_service.state.value("google_consent_url", "");
  }
  if (target.empty())
    target = std::string(g_listener_scheme()) + "://localhost:" + std::to_string(req.local_port) +
             "/oauth/google/consent?session_id=" + id;
  Reply r{302, json::object()};
  r.raw_body = "";
  r.headers["Location"] = target;
  return r;
}

Reply google_status(const httplib::Request& req, const json&) {
  const std::string id = req.get_param_value("session_id");
  std::lock_guard lock(g_service.mutex);
  const json& sessions = g_service.state["google_sessions"];
  if (!sessions.is_object() || !sessions.contains(id) || !sessions[id].is_string())
    return {200, json{{"success", false}, {"status", "pending"}}};
  const std::string email = lower_trimmed(sessions[id].get<std::string>());
  for (const auto& a : g_service.state["accounts"])
    if (lower_trimmed(a.value("email", "")) == email)
      return {200, json{{"success", true},
                        {"token", a.value("token", "")},
                        {"user", user_of(a)},
                        {"new_user", false}}};
  return {200, json{{"success", false}, {"status", "pending"}}};
}

// ---- Google Drive backups through the service ----
//
// Per account: `drive_connected` (false until a permission attempt is granted) and
// `drive_files` (Drive file name -> the file's bytes in standard Base64). Permission attempts
// live in the state's `drive_attempts` by id: {email, status, polls, at_poll}; the page of
// /oauth/google/drive-start opens one, POST /control/drive-permission decides it.

std::string base64_decode(const std::string& in, bool& valid) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  valid = in.size() % 4 == 0;
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t pad = 0;
  for (char c : in) {
    if (c == '=') {
      ++pad;
      continue;
    }
    const auto at = alphabet.find(c);
    if (at == std::string::npos || pad > 0) {
      valid = false;
      return "";
    }
    buffer = (buffer << 6) | static_cast<std::uint32_t>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  if (pad > 2) valid = false;
  return out;
}

std::string bearer_of(const httplib::Request& req) {
  const std::string h = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  return h.compare(0, prefix.size(), prefix) == 0 ? h.substr(prefix.size()) : "";
}

const Reply DRIVE_NOT_CONNECTED{403, json{{"error", "Drive not connected"}}};

Reply drive_start(const httplib::Request& req, const json&) {
  const std::string id = req.get_param_value("session_id");
  if (id.empty()) return {400, json{{"error", "session_id missing"}}};
  std::lock_guard lock(g_service.mutex);
  const json* account = account_of_token(req.get_param_value("user_token"));
  if (!account) return {401, json{{"error", "Invalid token"}}};
  json& attempt = g_service.state["drive_attempts"][id];
  if (!attempt.is_object()) attempt = json{{"status", "pending"}, {"polls", 0}};
  attempt["email"] = account->value("email", "");
  Reply r;
  r.html =
      "<!doctype html><html><head><title>Google Drive access</title></head><body><main>"
      "<h1>Allow Quorlan to keep its backups in your Google Drive</h1></main></body></html>";
  return r;
}

Reply drive_status(const httplib::Request& req, const json&) {
  std::lock_guard lock(g_service.mutex);
  if (req.has_param("session_id")) {
    const std::string id = req.get_param_value("session_id");
    json& attempts = g_service.state["drive_attempts"];
    if (!attempts.is_object() || !attempts.contains(id) || !attempts[id].is_object())
      return {200, json{{"status", "pending"}}};
    json& attempt = attempts[id];
    const int polls = attempt.value("polls", 0) + 1;
    attempt["polls"] = polls;
    std::string status = attempt.value("status", "pending");
    if (attempt.contains("at_poll") && polls < attempt.value("at_poll", 0)) status = "pending";
    if (status == "connected") {
      const std::string email = lower_trimmed(attempt.value("email", ""));
      for (auto& a : g_service.state["accounts"])
        if (lower_trimmed(a.value("email", "")) == email) a["drive_connected"] = true;
    }
    return {200, json{{"status", status}}};
  }
  const json* account = account_of_token(req.get_param_value("user_token"));
  if (!account) return INVALID_TOKEN;
  return {200, json{{"connected", account->value("drive_connected", false)}}};
}

Reply drive_upload(const httplib::Request& req, const json& body) {
  std::lock_guard lock(g_service.mutex);
  json* account = account_of_token(bearer_of(req));
  if (!account) return INVALID_TOKEN;
  if (!account->value("drive_connected", false)) return DRIVE_NOT_CONNECTED;
  if (!body.is_object() || !body.contains("data_b64") || !body["data_b64"].is_string() ||
      !body.contains("filename") || !body["filename"].is_string() ||
      body["filename"].get<std::string>().empty())
    return {400, json{{"error", "data_b64 and filename required"}}};
  bool valid = false;
  base64_decode(body["data_b64"].get<std::string>(), valid);
  if (!valid) return {400, json{{"error", "data_b64 is not Base64"}}};
  const std::string name = body["filename"].get<std::string>();
  (*account)["drive_files"][name] = body["data_b64"];
  return {200, json{{"ok", true}, {"filename", name}}};
}

Reply drive_download(const httplib::Request& req, const json&) {
  std::lock_guard lock(g_service.mutex);
  const json* account = account_of_token(req.get_param_value("user_token"));
  if (!account) return INVALID_TOKEN;
  if (!account->value("drive_connected", false)) return DRIVE_NOT_CONNECTED;
  const std::string name = req.get_param_value("filename");
  const json files = account->value("drive_files", json::object());
  if (!files.is_object() || !files.contains(name) || !files[name].is_string())
    return {404, json{{"error", "File not found"}}};
  bool valid = false;
  Reply r;
  r.raw_body = base64_decode(files[name].get<std::string>(), valid);
  return r;
}

Reply serve_file_record(const json& served);

// The local AI engine's file host: the file `llm.files[<file>]`.
Reply llm_file(const httplib::Request& req, const json&) {
  const std::string name = req.path.substr(std::string("/llm-files/").size());
  json served;
  {
    std::lock_guard lock(g_service.mutex);
    const json& files = g_service.state["llm"]["files"];
    if (!files.is_object() || !files.contains(name) || !files[name].is_object())
      return {404, json{{"error", "Not found"}}};
    served = files[name];
  }
  return serve_file_record(served);
}

// POST /onboarding/media: the record of one demonstration video, `onboarding_media[<file_name>]`
// of the state, its `stream_url` made absolute on this service when it begins with "/".
Reply onboarding_media(const httplib::Request& req, const json& body) {
  if (!find_account_by_token(token_of(body))) return {401, json{{"error", "Invalid token"}}};
  const json name = body.is_object() ? body.value("file_name", json()) : json();
  if (!name.is_string() || name.get<std::string>().empty())
    return {400, json{{"error", "file_name required"}}};
  json record;
  {
    std::lock_guard lock(g_service.mutex);
    const json& media = g_service.state["onboarding_media"];
    if (!media.is_object() || !media.contains(name.get<std::string>()))
      return {404, json{{"error", "Not found"}}};
    record = media[name.get<std::string>()];
  }
  if (record.is_object() && record.contains("stream_url") && record["stream_url"].is_string()) {
    const std::string url = record["stream_url"].get<std::string>();
    if (!url.empty() && url[0] == '/')
      record["stream_url"] =
          std::string(g_listener_scheme()) + "://127.0.0.1:" + std::to_string(req.local_port) + url;
  }
  return {200, record};
}

// GET /media/<name>: a demonstration video, `media_files[<name>]` of the state.
Reply media_file(const httplib::Request& req, const json&) {
  const std::string name = req.path.substr(std::string("/media/").size());
  json served;
  {
    std::lock_guard lock(g_service.mutex);
    const json& files = g_service.state["media_files"];
    if (!files.is_object() || !files.contains(name) || !files[name].is_object())
      return {404, json{{"error", "Not found"}}};
    served = files[name];
  }
  return serve_file_record(served);
}

// Each endpoint the program calls is one line here.
// GitHub's latest-release request for the program's release repository.
Reply latest_release(const httplib::Request&, const json&) {
  std::lock_guard lock(g_service.mutex);
  const json& release = g_service.state["release"];
  if (!release.is_object()) return {404, json{{"message", "Not Found"}}};
  return {200, release};
}

// GitHub's release list for the program's release repository, newest first.
Reply release_list(const httplib::Request&, const json&) {
  std::lock_guard lock(g_service.mutex);
  const json& releases = g_service.state["releases"];
  return {200, releases.is_array() ? releases : json::array()};
}

// A release asset's download link: a redirect to the file host, as the release host answers.
Reply release_download(const httplib::Request& req, const json&) {
  const std::string name = req.path.substr(std::string("/releases/download/").size());
  std::string origin;
  {
    std::lock_guard lock(g_service.mutex);
    origin = g_service.state.value("release_files_origin", "");
  }
  if (origin.empty())
    origin = std::string(g_listener_scheme()) + "://localhost:" + std::to_string(req.local_port);
  Reply r{302, json::object()};
  r.raw_body = "";
  r.headers["Location"] = origin + "/release-files/" + name;
  return r;
}

// The file host: the bytes of a release file.
Reply release_file(const httplib::Request& req, const json&) {
  const std::string name = req.path.substr(std::string("/release-files/").size());
  std::lock_guard lock(g_service.mutex);
  const json& files = g_service.state["release_files"];
  if (!files.is_object() || !files.contains(name) || !files[name].is_string())
    return {404, json{{"error", "Not found"}}};
  Reply r;
  r.raw_body = files[name].get<std::string>();
  return r;
}

// ---- the local AI engine's hosts ----

constexpr std::size_t LLM_CHUNK = 256 * 1024;
constexpr int GENERATED_CYCLE = 251;  // byte i of a generated file is i mod 251

std::vector<std::string> path_segments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    out.push_back(
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

Reply redirect_to(const std::string& location) {
  Reply r{302, json::object()};
  r.raw_body = "";
  r.headers["Location"] = location;
  return r;
}

std::string files_origin(const httplib::Request& req) {
  std::lock_guard lock(g_service.mutex);
  const std::string host = g_service.state["llm"].value("files_host", "files.quorlan.test");
  return std::string(g_listener_scheme()) + "://" + host + ":" + std::to_string(req.local_port);
}

// GET /<account>/llama.cpp/releases/latest: a redirect to the latest tag's page.
Reply llm_latest(const httplib::Request& req, const json&) {
  const auto seg = path_segments(req.path);
  std::lock_guard lock(g_service.mutex);
  const json& latest = g_service.state["llm"]["latest"];
  if (!latest.is_object() || !latest.contains(seg[0]) || !latest[seg[0]].is_string())
    return {404, json{{"error", "Not found"}}};
  return redirect_to("/" + seg[0] + "/llama.cpp/releases/tag/" + latest[seg[0]].get<std::string>());
}

Reply llm_tag_page(const httplib::Request& req, const json&) {
  Reply r;
  r.html = "<!doctype html><html><body><h1>Release " + path_segments(req.path).back() +
           "</h1></body></html>";
  return r;
}

// GET or HEAD /<account>/llama.cpp/releases/download/<tag>/<asset>: a redirect to the file host.
Reply llm_download(const httplib::Request& req, const json&) {
  const auto seg = path_segments(req.path);
  if (seg.size() != 6) return {404, json{{"error", "Not found"}}};
  const std::string key = seg[0] + "/" + seg[4] + "/" + seg[5];
  std::string file;
  {
    std::lock_guard lock(g_service.mutex);
    const json& assets = g_service.state["llm"]["assets"];
    if (!assets.is_object() || !assets.contains(key) || !assets[key].is_object())
      return {404, json{{"error", "Not found"}}};
    file = assets[key].value("file", "");
  }
  return redirect_to(files_origin(req) + "/llm-files/" + file);
}

// GET /repos/<account>/llama.cpp/releases/tags/<tag>: the release record, with each asset's
// digest ("sha256:<hex>", or null when the state gives none).
Reply llm_release_record(const httplib::Request& req, const json&) {
  const auto seg = path_segments(req.path);
  const std::string account = seg[1], tag = seg[5];
  const std::string prefix = account + "/" + tag + "/";
  std::lock_guard lock(g_service.mutex);
  json assets = json::array();
  for (const auto& [key, asset] : g_service.state["llm"]["assets"].items()) {
    if (key.rfind(prefix, 0) != 0 || !asset.is_object()) continue;
    const std::string name = key.substr(prefix.size());
    assets.push_back({{"name", name},
                      {"digest", asset.value("digest", json())},
                      {"browser_download_url",
                       "/" + account + "/llama.cpp/releases/download/" + tag + "/" + name}});
  }
  if (assets.empty()) return {404, json{{"message", "Not Found"}}};
  return {200, json{{"tag_name", tag}, {"assets", assets}}};
}

// GET or HEAD of the model's path on the model hub: a redirect to the file host, stating the
// file's SHA-256 in X-Linked-Etag as the hub does for large files.
Reply llm_model(const httplib::Request& req, const json&) {
  std::string file, sha256;
  {
    std::lock_guard lock(g_service.mutex);
    const json& model = g_service.state["llm"]["model"];
    if (!model.is_object() || model.value("path", "") != req.path)
      return {404, json{{"error", "Not found"}}};
    file = model.value("file", "");
    sha256 = model.value("sha256", "");
  }
  Reply r = redirect_to(files_origin(req) + "/llm-files/" + file);
  if (!sha256.empty()) r.headers["X-Linked-Etag"] = "\"" + sha256 + "\"";
  return r;
}

// A file from disk ({"path": FILE}) or of a generated size ({"size": N}), with or without
// Content-Length, optionally cut off, stalled or trickled at a byte offset. The file host of
// the local AI engine and the onboarding videos both serve through it.
Reply serve_file_record(const json& served) {
  std::shared_ptr<std::FILE> disk;
  std::uint64_t size = 0;
  if (served.contains("path")) {
    disk.reset(std::fopen(served["path"].get<std::string>().c_str(), "rb"), [](std::FILE* f) {
      if (f) std::fclose(f);
    });
    if (!disk) return {404, json{{"error", "Not found"}}};
    std::error_code ec;
    size = std::filesystem::file_size(served["path"].get<std::string>(), ec);
  } else {
    size = served.value("size", std::uint64_t{0});
  }
  const bool with_length = served.value("content_length", true);
  const std::uint64_t close_after = served.value("close_after", std::uint64_t{0});
  const std::uint64_t stall_after = served.value("stall_after", std::uint64_t{0});
  const int stall_ms = served.value("stall_ms", DEFAULT_STALL_MS);
  const int chunk_delay_ms = served.value("chunk_delay_ms", 0);
  const bool has_stall = served.contains("stall_after");
  const bool has_close = served.contains("close_after");

  // Writes the bytes from `offset` on (at most `most`); false ends the connection.
  auto stalled = std::make_shared<bool>(false);
  auto emit = [=](std::uint64_t offset, std::uint64_t most, httplib::DataSink& sink) -> bool {
    if (has_close && offset >= close_after) return false;
    if (has_stall && !*stalled && offset >= stall_after) {
      *stalled = true;
      if (!nap(stall_ms)) return false;
    }
    if (chunk_delay_ms > 0 && offset > 0 && !nap(chunk_delay_ms)) return false;
    std::uint64_t n = std::min<std::uint64_t>({most, size - offset, LLM_CHUNK});
    if (has_close && offset + n > close_after) n = close_after - offset;
    if (has_stall && !*stalled && offset + n > stall_after) n = stall_after - offset;
    std::vector<char> buffer(n);
    if (disk) {
      if (::pread(::fileno(disk.get()), buffer.data(), n, static_cast<off_t>(offset)) !=
          static_cast<ssize_t>(n))
        return false;
    } else {
      for (std::uint64_t i = 0; i < n; ++i)
        buffer[i] = static_cast<char>((offset + i) % GENERATED_CYCLE);
    }
    return sink.write(buffer.data(), n);
  };
  Reply r;
  r.stream = [=](httplib::Response& res) {
    if (with_length) {
      res.set_content_provider(size, "application/octet-stream",
                               [=](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return emit(offset, length, sink);
                               });
    } else {
      // The chunked provider's offset counts the bytes written so far.
      res.set_chunked_content_provider("application/octet-stream",
                                       [=](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= size) {
                                           sink.done();
                                           return true;
                                         }
                                         return emit(offset, size - offset, sink);
                                       });
    }
  };
  return r;
}

// Each endpoint the program calls is one line here. A path ending in "*" matches every path
// that begins with what comes before it; a "*" between slashes matches one path segment.
const std::vector<Route>& routes() {
  static const std::vector<Route> table = {
      {"GET", "/health", health},
      {"POST", "/enhance/warmup", enhance_warmup},
      {"POST", "/validate-token", validate_token},
      {"POST", "/log-session", log_session},
      {"POST", "/user-usage", user_usage},
      {"POST", "/level-milestones", level_milestones},
      {"POST", "/enhance", enhance},
      {"POST", "/embed", embed},
      {"POST", "/generate-style-brief", generate_style_brief},
      {"POST", "/accept-tos", accept_tos},
      {"POST", "/user/training-consent", training_consent},
      {"POST", "/user/track-activity", track_activity},
      {"POST", "/user-email-preferences", email_preferences},
      {"POST", "/user-usage/reset", usage_reset},
      {"POST", "/change-password", change_password},
      {"POST", "/referral/me", referral_me},
      {"POST", "/referral/list", referral_list},
      {"POST", "/referral/redeem", referral_redeem},
      {"POST", "/quests", quests_list},
      {"POST", "/quests/complete", quests_complete},
      {"POST", "/user/submit-review-claim", submit_review_claim},
      {"POST", "/spin", spin},
      {"POST", "/perks/buy", perks_buy},
      {"POST", "/perks/activate-boost", perks_activate_boost},
      {"POST", "/perks/activate-discount", perks_activate_discount},
      {"GET", "/api/local-llm-prompts", local_llm_prompts},
      {"POST", "/api/local-enhance-usage", local_enhance_usage},
      {"POST", "/api/local-enhance-usage/batch", local_enhance_usage_batch},
      {"POST", "/admin/user/reset-earned-month", admin_reset_earned_month},
      {"POST", "/admin/user/grant-credits", admin_grant_credits},
      {"POST", "/admin/app-config", admin_app_config},
      {"GET", "/terms", terms_page},
      {"GET", "/privacy", privacy_page},
      {"GET", "/repos/quorlan/quorlan-desktop/releases", release_list},
      {"GET", "/repos/quorlan/quorlan-desktop/releases/latest", latest_release},
      {"GET", "/releases/download/*", release_download},
      {"GET", "/release-files/*", release_file},
      {"POST", "/login", login},
      {"POST", "/register", register_account},
      {"POST", "/forgot-password", forgot_password},
      {"POST", "/verify-email-code", verify_email_code},
      {"POST", "/resend-email-code", resend_email_code},
      {"GET", "/oauth/google/start", google_start},
      {"GET", "/login-google-status", google_status},
      {"GET", "/oauth/google/drive-start", drive_start},
      {"GET", "/backup/drive-status", drive_status},
      {"POST", "/backup/drive-upload", drive_upload},
      {"GET", "/backup/drive-download", drive_download},
      {"GET", "/*/llama.cpp/releases/latest", llm_latest},
      {"GET", "/*/llama.cpp/releases/tag/*", llm_tag_page},
      {"GET", "/*/llama.cpp/releases/download/*", llm_download},
      {"GET", "/repos/*/llama.cpp/releases/tags/*", llm_release_record},
      {"GET", "/*/*/resolve/main/*", llm_model},
      {"GET", "/llm-files/*", llm_file},
      {"POST", "/v1/chat/completions", provider_chat},
      {"POST", "/onboarding/media", onboarding_media},
      {"GET", "/media/*", media_file},
  };
  return table;
}

bool route_matches(const Route& r, const std::string& path) {
  const std::string pattern = r.path;
  const auto star = pattern.find('*');
  if (star == std::string::npos) return path == pattern;
  if (star == pattern.size() - 1)
    return path.size() >= pattern.size() &&
           path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  // Segment by segment: "*" stands for one segment, a final "*" for the rest.
  const auto want = path_segments(pattern);
  const auto have = path_segments(path);
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "*" && i + 1 == want.size()) return have.size() >= want.size();
    if (i >= have.size()) return false;
    if (want[i] == "*" ? have[i].empty() : want[i] != have[i]) return false;
  }
  return have.size() == want.size();
}

// ---- recording and scripting ----

json headers_json(const httplib::Headers& h) {
  json out = json::object();
  for (const auto& [k, v] : h) {
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
      continue;
    out[k] = v;
  }
  return out;
}

json parse_body(const std::string& body) {
  if (body.empty()) return nullptr;
  try {
    return json::parse(body);
  } catch (...) {
    return nullptr;
  }
}

void record(const httplib::Request& req, const json& body) {
  json query = json::object();
  for (const auto& [k, v] : req.params) query[k] = v;
  std::lock_guard lock(g_service.mutex);
  json entry{
      {"seq", g_service.requests.size() + 1},
      {"method", req.method},
      {"path", req.path},
      {"query", query},
      {"headers", headers_json(req.headers)},
      {"body", req.body},
      {"json", body},
      {"remote_port", req.remote_port},
      {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_service.started)
                 .count()}};
  g_service.requests.push_back(std::move(entry));
}

std::optional<Script> next_script(const std::string& method, const std::string& path) {
  std::lock_guard lock(g_service.mutex);
  for (auto it = g_service.scripts.begin(); it != g_service.scripts.end(); ++it) {
    if (it->path != path) continue;
    if (!it->method.empty() && it->method != "*" && it->method != method) continue;
    Script s = *it;
    if (--it->times <= 0) g_service.scripts.erase(it);
    return s;
  }
  return std::nullopt;
}

int port_of(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return -1;
}

// Ends the connection a request came on without any reply. The server library does not hand
// handlers their socket, so it is found among the open descriptors by its two ports.
void drop_connection(const httplib::Request& req) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_storage peer{}, local{};
    socklen_t plen = sizeof peer, llen = sizeof local;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0) continue;
    if (port_of(peer) == req.remote_port && port_of(local) == req.local_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

void apply_script(const Script& s, const httplib::Request& req, httplib::Response& res) {
  if (s.delay_ms > 0 && !nap(s.delay_ms)) return;
  if (s.action == "stall" && !nap(s.stall_ms)) return;
  if (s.action == "drop") {
    drop_connection(req);
    return;
  }
  res.status = s.status;
  for (const auto& [k, v] : s.headers) res.set_header(k, v);
  const std::string body = s.body;
  if (s.action == "close_mid_body") {
    // Promises the whole body, sends half of it, then drops the connection.
    res.set_content_provider(body.size(), s.content_type,
                             [body](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write(body.data(), body.size() / 2);
                               return offset == 0;
                             });
  } else if (s.action == "trickle") {
    const int every = s.trickle_ms;
    const std::size_t step = static_cast<std::size_t>(std::max(1, s.trickle_bytes));
    res.set_content_provider(body.size(), s.content_type,
                             [body, every, step](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0 && !nap(every)) return false;
                               const std::size_t n = std::min(step, body.size() - offset);
                               return sink.write(body.data() + offset, n);
                             });
  } else {
    res.set_content(body, s.content_type);
  }
}

void serve(const httplib::Request& req, httplib::Response& res) {
  const json body = parse_body(req.body);
  record(req, body);
  if (auto s = next_script(req.method, req.path)) {
    apply_script(*s, req, res);
    return;
  }
  for (const auto& r : routes()) {
    // HEAD is answered as GET is, without the body.
    const bool method_ok =
        req.method == r.method || (req.method == "HEAD" && r.method == std::string("GET"));
    if (method_ok && route_matches(r, req.path)) {
      const Reply reply = r.handler(req, body);
      res.status = reply.status;
      for (const auto& [k, v] : reply.headers) res.set_header(k, v);
      if (reply.stream)
        reply.stream(res);
      else if (!reply.html.empty())
        res.set_content(reply.html, "text/html; charset=utf-8");
      else if (reply.raw_body)
        res.set_content(*reply.raw_body, reply.content_type);
      else
        res.set_content(reply.body.dump(), "application/json");
      return;
    }
  }
  res.status = 404;
  res.set_content(json{{"error", "Not found"}}.dump(), "application/json");
}

// ---- the control API ----

Script script_from(const json& j) {
  Script s;
  s.method = j.value("method", "");
  s.path = j.value("path", "");
  s.status = j.value("status", 200);
  if (j.contains("json")) {
    s.body = j["json"].dump();
    s.has_body = true;
  } else if (j.contains("body")) {
    s.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
    s.has_body = true;
    s.content_type = j.value("content_type", "text/plain");
  }
  s.content_type = j.value("content_type", s.content_type);
  if (j.contains("headers") && j["headers"].is_object())
    for (const auto& [k, v] : j["headers"].items()) s.headers[k] = v.get<std::string>();
  s.delay_ms = j.value("delay_ms", 0);
  s.action = j.value("action", "reply");
  s.stall_ms = j.value("stall_ms", DEFAULT_STALL_MS);
  s.trickle_ms = j.value("trickle_ms", 1000);
  s.trickle_bytes = j.value("trickle_bytes", 1);
  s.times = j.value("times", 1);
  return s;
}

void reply_json(httplib::Response& res, const json& j, int status = 200) {
  res.status = status;
  res.set_content(j.dump(), "application/json");
}

void wake_sleepers() {
  {
    std::lock_guard lock(g_service.mutex);
    ++g_service.epoch;
  }
  g_service.wake.notify_all();
}

// The server library listens with a backlog of five; a test that opens a dozen connections
// at once would see the rest dropped and retried a second later. Listening again on the bound
// socket raises the backlog.
constexpr int LISTEN_BACKLOG = 512;

template <class Base>
struct Deep final : Base {
  using Base::Base;
  int listening_socket() const { return this->svr_sock_; }
};

void widen_backlog(httplib::Server& s) {
  int fd = -1;
  if (auto* p = dynamic_cast<Deep<httplib::Server>*>(&s)) fd = p->listening_socket();
  if (auto* p = dynamic_cast<Deep<httplib::SSLServer>*>(&s)) fd = p->listening_socket();
  if (fd >= 0) ::listen(fd, LISTEN_BACKLOG);
}

// The service listener, which /control/refuse closes and opens again.
struct Listener {
  std::mutex mutex;
  std::string host;
  int port = 0;
  std::string cert, key;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::vector<std::unique_ptr<httplib::Server>> retired;

  std::unique_ptr<httplib::Server> make() {
    std::unique_ptr<httplib::Server> s;
    if (!cert.empty())
      s = std::make_unique<Deep<httplib::SSLServer>>(cert.c_str(), key.c_str());
    else
      s = std::make_unique<Deep<httplib::Server>>();
    s->new_task_queue = [] { return new CountingQueue(SERVICE_THREADS, &g_service.accepted); };
    s->set_keep_alive_max_count(KEEP_ALIVE_MAX_REQUESTS);
    s->set_keep_alive_timeout(KEEP_ALIVE_IDLE_S);
    s->set_read_timeout(KEEP_ALIVE_IDLE_S);
    s->set_write_timeout(KEEP_ALIVE_IDLE_S);
    s->Get(".*", serve);
    s->Post(".*", serve);
    s->Put(".*", serve);
    s->Delete(".*", serve);
    s->Patch(".*", serve);
    return s;
  }

  // Binds (port 0: any free port) and starts serving; false when the port cannot be had.
  bool open() {
    std::lock_guard lock(mutex);
    if (server) return true;
    auto s = make();
    if (!s->is_valid()) return false;
    if (port == 0) {
      port = s->bind_to_any_port(host);
      if (port <= 0) return false;
    } else if (!s->bind_to_port(host, port)) {
      return false;
    }
    widen_backlog(*s);
    httplib::Server* raw = s.get();
    server = std::move(s);
    thread = std::thread([raw] { raw->listen_after_bind(); });
    return true;
  }

  // Stops accepting: new connections are refused. Connections already open finish on the old
  // server, which is kept until the program ends.
  void close() {
    std::lock_guard lock(mutex);
    if (!server) return;
    server->stop();
    thread.detach();
    retired.push_back(std::move(server));
  }
};

Listener g_listener;

const char* g_listener_scheme() {
  return g_listener.cert.empty() ? "http" : "https";
}

void install_control(httplib::Server& c) {
  c.Post("/control/script", [](const httplib::Request& req, httplib::Response& res) {
    const json j = parse_body(req.body);
    if (!j.is_object() || !j.contains("path"))
      return reply_json(res, {{"error", "path missing"}}, 400);
    std::lock_guard lock(g_service.mutex);
    g_service.scripts.push_back(script_from(j));
    reply_json(res, {{"queued", g_service.scripts.size()}});
  });
  c.Get("/control/requests", [](const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.get_param_value("path");
    std::lock_guard lock(g_service.mutex);
    json out = json::array();
    for (const auto& r : g_service.requests)
      if (path.empty() || r["path"] == path) out.push_back(r);
    reply_json(res, {{"requests", out}});
  });
  c.Get("/control/connections", [](const httplib::Request&, httplib::Response& res) {
    std::set<int> ports;
    {
      std::lock_guard lock(g_service.mutex);
      for (const auto& r : g_service.requests) ports.insert(r["remote_port"].get<int>());
    }
    reply_json(res, {{"accepted", g_service.accepted.load()}, {"used", ports.size()}});
  });
  c.Get("/control/state", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(g_service.mutex);
    reply_json(res, g_service.state);
  });
  c.Post("/control/state", [](const httplib::Request& req, httplib::Response& res) {
    const json patch = parse_body(req.body);
    if (!patch.is_object()) return reply_json(res, {{"error", "object expected"}}, 400);
    std::lock_guard lock(g_service.mutex);
    g_service.state.merge_patch(patch);
    reply_json(res, g_service.state);
  });
  c.Post("/control/google-signin", [](const httplib::Request& req, httplib::Response& res) {
    const json j = parse_body(req.body);
    if (!j.is_object() || !j.contains("session_id") || !j["session_id"].is_string())
      return reply_json(res, {{"error", "session_id missing"}}, 400);
    std::lock_guard lock(g_service.mutex);
    std::string email = j.value("email", "");
    if (email.empty() && !g_service.state["accounts"].empty())
      email = g_service.state["accounts"][0].value("email", "");
    g_service.state["google_sessions"][j["session_id"].get<std::string>()] = email;
    reply_json(res, {{"signed_in", true}, {"email", email}});
  });
  // Decides a Drive permission attempt: {"session_id", "status": "pending" | "connected" |
  // "expired", "at_poll": N (status polls before it answers so; default at once), "email"
  // (default: the account that opened the page, else the first account)}.
  c.Post("/control/drive-permission", [](const httplib::Request& req, httplib::Response& res) {
    const json j = parse_body(req.body);
    if (!j.is_object() || !j.contains("session_id") || !j["session_id"].is_string())
      return reply_json(res, {{"error", "session_id missing"}}, 400);
    const std::string status = j.value("status", "connected");
    if (status != "pending" && status != "connected" && status != "expired")
      return reply_json(res, {{"error", "status must be pending, connected or expired"}}, 400);
    std::lock_guard lock(g_service.mutex);
    json& attempt = g_service.state["drive_attempts"][j["session_id"].get<std::string>()];
    if (!attempt.is_object()) attempt = json{{"status", "pending"}, {"polls", 0}};
    attempt["status"] = status;
    if (j.contains("at_poll")) attempt["at_poll"] = j["at_poll"];
    std::string email = j.value("email", attempt.value("email", ""));
    if (email.empty() && !g_service.state["accounts"].empty())
      email = g_service.state["accounts"][0].value("email", "");
    attempt["email"] = email;
    reply_json(res, attempt);
  });
  c.Post("/control/refuse", [](const httplib::Request& req, httplib::Response& res) {
    const json j = parse_body(req.body);
    const bool on = !j.is_object() || j.value("on", true);
    if (on) {
      g_listener.close();
    } else if (!g_listener.open()) {
      return reply_json(res, {{"error", "cannot listen again"}}, 500);
    }
    reply_json(res, {{"refusing", on}});
  });
  c.Post("/control/reset", [](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lock(g_service.mutex);
      g_service.state = initial_state();
      g_service.requests = json::array();
      g_service.scripts.clear();
      g_service.accepted = 0;
    }
    wake_sleepers();
    g_listener.open();
    reply_json(res, {{"reset", true}});
  });
}

void usage() {
  std::fprintf(stderr,
               "usage: quorlan-standin [--host H] [--port P] [--control-port P]\n"
               "                       [--tls-cert FILE --tls-key FILE]\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = 0;
  int control_port = 0;
  std::string cert, key;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--host")
      host = value();
    else if (a == "--port")
      port = std::stoi(value());
    else if (a == "--control-port")
      control_port = std::stoi(value());
    else if (a == "--tls-cert")
      cert = value();
    else if (a == "--tls-key")
      key = value();
    else {
      usage();
      return 2;
    }
  }
  if (cert.empty() != key.empty()) {
    usage();
    return 2;
  }

  // Signals are taken by sigwait below, not by any server thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  g_listener.host = host;
  g_listener.port = port;
  g_listener.cert = cert;
  g_listener.key = key;
  if (!g_listener.open()) {
    std::fprintf(stderr, "quorlan-standin: cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }

  httplib::Server control;
  control.new_task_queue = [] { return new CountingQueue(CONTROL_THREADS, nullptr); };
  install_control(control);
  if (control_port == 0) {
    control_port = control.bind_to_any_port(host);
  } else if (!control.bind_to_port(host, control_port)) {
    control_port = -1;
  }
  if (control_port <= 0) {
    std::fprintf(stderr, "quorlan-standin: cannot listen for control on %s\n", host.c_str());
    return 1;
  }
  std::thread control_thread([&] { control.listen_after_bind(); });
  control_thread.detach();

  // The one line a starter reads to learn where the service is.
  std::cout << json{{"scheme", cert.empty() ? "http" : "https"},
                    {"host", host},
                    {"port", g_listener.port},
                    {"control_port", control_port}}
                   .dump()
            << std::endl;

  int sig = 0;
  sigwait(&signals, &sig);

  // Nothing is kept beyond the process, and idle keep-alive connections would hold an orderly
  // shutdown for their whole idle time: wake the sleeping handlers and leave at once.
  wake_sleepers();
  std::fflush(nullptr);
  std::_Exit(0);
}
