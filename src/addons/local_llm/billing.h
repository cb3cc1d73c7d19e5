#pragma once
// The local AI engine's usage billing. After each local enhancement the route reports its size
// to the Quorlan service, which deducts credits at its rate for local use and answers with the
// new balance. The balance is cached on disk per account, so that the route can tell even
// offline that the account has run dry; while the service cannot be reached, one credit is taken
// from the cached balance and the usage waits in a queue file, sent in one batch by the next
// billing that finds the service.
//
// Both files lie in the local AI folder and name the account only by the SHA-256 of its token:
// the token itself is never written to them, nor to the log.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace addons::local_llm {

using json = nlohmann::ordered_json;

// ---- constants ----
// Queued usage older than this is never sent.
inline constexpr std::int64_t QUEUE_MAX_AGE_SECS = 604800;
// A cached balance older than this is unknown.
inline constexpr std::int64_t CREDIT_CACHE_MAX_AGE_SECS = 2592000;
inline constexpr const char* USAGE_PATH = "/api/local-enhance-usage";
inline constexpr const char* USAGE_BATCH_PATH = "/api/local-enhance-usage/batch";
inline constexpr double USAGE_READ_TIMEOUT_S = 10.0;
inline constexpr double USAGE_BATCH_READ_TIMEOUT_S = 15.0;
inline constexpr double USAGE_CONNECT_TIMEOUT_S = 3.05;
// What _bill_local_usage answers when the service refused, or the offline balance is spent.
inline constexpr std::int64_t BILLING_REFUSED = -1;

std::filesystem::path _credit_cache_path();   // credit_cache.json
std::filesystem::path _pending_usage_path();  // pending_usage.jsonl

// The SHA-256 of the token's UTF-8 bytes, as 64 lower-case hexadecimal digits.
std::string _token_hash(const std::string& token);

// A JSON POST that failed: no connection, a time-out, a refused address, or an error status
// (status() is 0 unless the service answered).
class PostJsonError : public std::runtime_error {
 public:
  PostJsonError(long status, const std::string& what) : std::runtime_error(what), status_(status) {}
  long status() const { return status_; }

 private:
  long status_;
};

// POSTs the body as JSON through the shared session (3.05 s to connect, `read_timeout_s` to
// read) and answers the reply's object, or an empty record when the body is empty, null or not
// a JSON object. A status of 400 or more throws PostJsonError with that status.
json _post_json(const std::string& url, const json& body,
                double read_timeout_s = USAGE_READ_TIMEOUT_S);

// The cached balance of this token's account (never below 0), or nothing when the cache is
// missing, unreadable, another account's or older than CREDIT_CACHE_MAX_AGE_SECS.
std::optional<std::int64_t> _read_credit_cache(const std::string& token);
// Replaces the cache with this account's balance (negative values as 0) at the current time.
// Failures are ignored.
void _write_credit_cache(const std::string& token, std::int64_t balance);

// Appends one usage line for this token's account. Failures are ignored (the line is lost).
void _enqueue_usage(const std::string& token, std::int64_t char_count);
// Sends this account's queued usage in one batch and removes what was sent (and the lines too
// old to send); other accounts' lines and lines queued meanwhile stay. At most one drain runs
// at a time: a second one returns at once.
void _drain_queue(const std::string& base_url, const std::string& token);

// Reports one local enhancement of `char_count` characters and answers the balance (0 or
// more), nothing (billed without a balance, or no service address or token to bill with), or
// BILLING_REFUSED (the service refused with 400 or 403, or it cannot be reached and the cached
// balance is unknown or spent). Starts a drain of the queue on the application's workers.
std::optional<std::int64_t> _bill_local_usage(const json& settings, std::int64_t char_count = 0,
                                              const std::optional<std::string>& source = {},
                                              const std::optional<std::string>& mode = {});

}  // namespace addons::local_llm
