#pragma once
// What the style memory gives each enhancement: the past pairs whose originals resemble the
// new text (preferring the same writing context, then its family, then any), scored by the
// service's embeddings where enough of them are stored and by shared words otherwise; and the
// style brief, a short description of the user's writing that the service makes from recent
// pairs and that is cached per context. Also the panel's statistics and the check of the
// service address every call of the add-on goes through.
//
// Service calls go on connections of their own with their own time-outs, never while the
// database lock is held, and are never retried; a failure only leaves a hint out.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace addons::style_index {

using json = nlohmann::ordered_json;

// A past pair: (original, enhanced).
using Example = std::pair<std::string, std::string>;
// The distinct words of a text, sorted.
using WordSet = std::vector<std::string>;
using Vector = std::vector<double>;

inline constexpr std::int64_t BRIEF_MIN_RECORDS = 20;
inline constexpr std::int64_t BRIEF_REGEN_SECS = 604800;
inline constexpr std::int64_t BRIEF_REGEN_RECORDS = 30;
inline constexpr std::size_t BRIEF_MAX_CHARS = 1200;

// ---- the service address ----

// A service address that may not be used; its text says why.
class InvalidServiceAddress : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The validated base address: trimmed, an http or https scheme (lower-cased) with a host and no
// user or password, the path without trailing slashes, no parameters, query or fragment.
// Throws InvalidServiceAddress.
std::string _sanitize_backend_base_url(const std::string& raw);
// The validated base, one "/", and the path without its leading slashes. Throws as above.
std::string _backend_api_url(const std::string& base, const std::string& path);

// ---- similarity ----

// The distinct words of three or more letters a to z of the lower-cased text; a run of letters
// that touches a digit, an underscore or another letter is no word.
WordSet _tokenize(std::string_view text);
// The shared words over all words; 0 when either set is empty.
double _jaccard(const WordSet& a, const WordSet& b);
// The cosine of the two vectors; 0 when either is empty or all zero, their lengths differ, or
// the result is not a number.
double _cosine(const Vector& a, const Vector& b);

// Up to n past pairs most like `text`, best first, from the context's own rows, then its
// family's, then all rows; never two with the same first 100 trimmed characters of the
// original, never one whose original starts like the text. With a token and a usable base
// address the text's embedding is fetched first (before the database is read).
std::vector<Example> get_similar_examples(const std::string& text, int n = 3,
                                          const std::string& context_key = "",
                                          const std::string& user_token = "",
                                          const std::string& base_url = "");

// ---- embeddings ----

// The service's embedding of the text (POST /embed), or nothing.
std::optional<Vector> _get_embedding(const std::string& text, const std::string& user_token,
                                     const std::string& base_url);
// Fetches the embedding of the text's first 800 characters and stores it in the row. Nothing
// when an argument is empty or no vector came back; never fails.
void _store_embedding(std::int64_t row_id, const std::string& text, const std::string& user_token,
                      const std::string& base_url);

// ---- the style brief ----

// A brief made by the service from the context's recent pairs (all contexts' when it has too
// few), or "".
std::string generate_style_brief(const std::string& context_key, const std::string& user_token,
                                 const std::string& base_url);
// The brief to send with a request of this context, or "": generated on the caller's thread
// when none is cached, otherwise the cached one, refreshed on a worker of the application when
// it is stale (or `force`).
std::string get_style_brief(const std::string& context_key, const std::string& user_token,
                            const std::string& base_url, bool force = false);
// Stores the brief (cut to 1,200 characters) of the context with its time and record count.
void _cache_style_brief(const std::string& context_key, const std::string& brief,
                        std::int64_t generated_at, std::int64_t record_count);
// Generates a brief and caches a non-empty one with the given time and count (the body of the
// background refresh).
void _refresh_style_brief_async(const std::string& context_key, const std::string& user_token,
                                const std::string& base_url, std::int64_t generated_at,
                                std::int64_t record_count);

// ---- statistics (the panel) ----

// {total, recent_7d, formality_score, contexts: [{context_key, count}], top_context}.
json get_style_stats();

}  // namespace addons::style_index
