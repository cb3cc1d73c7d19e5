#include "addons/style_index/retrieval.h"

#include <QChar>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include "addons/style_db.h"
#include "addons/style_index/context.h"
#include "addons/style_index/sql.h"
#include "addons/style_index/store.h"
#include "addons/style_index/text.h"
#include "core/app.h"
#include "core/guarded.h"
#include "velloq/http_client.h"
#include "velloq/utils.h"

namespace addons::style_index {

namespace {

namespace db = addons::style_db;
namespace http = velloq::http_client;
namespace utils = velloq::utils;

// ---- constants ----

constexpr std::size_t EXAMPLE_KEY_CHARS = 100;  // two pairs with the same key are one example
constexpr std::size_t EMBED_TEXT_CHARS = 800;   // what the callers embed of a text
constexpr std::size_t EMBED_BODY_MAX_CHARS = 1000;
constexpr std::size_t BRIEF_EXAMPLE_CHARS = 400;
constexpr double COSINE_TIER_SHARE = 0.4;  // share of a tier's rows with an embedding
constexpr int TIER_CONTEXT_ROWS = 200;
constexpr int TIER_FAMILY_ROWS = 200;
constexpr int TIER_ALL_ROWS = 400;
constexpr int BRIEF_SOURCE_ROWS = 25;
constexpr int BRIEF_CONTEXT_MIN_ROWS = 5;
constexpr std::size_t BRIEF_MIN_EXAMPLES = 3;
constexpr int STATS_RECENT_SECS = 604800;
constexpr int STATS_SAMPLE_ROWS = 100;
constexpr int STATS_MAX_CONTEXTS = 20;
constexpr std::size_t FORMAL_WORD_MIN_LETTERS = 8;

const http::Timeout EMBED_TIMEOUT{3.0, 12.0};
const http::Timeout BRIEF_TIMEOUT{4.0, 25.0};

// ---- words ----

// Decodes one code point at `at` and moves past it; a malformed byte reads as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& at) {
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || at + len > s.size()) {
    ++at;
    return 0xFFFD;
  }
  char32_t cp = b0 & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[at + k]);
    if ((b & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  at += len;
  return cp;
}

enum class CharKind { AsciiLetter, OtherWord, Boundary };

// How a character of the text counts in a word search: a letter a to z (after lower-casing,
// in `lower`), another word character (a letter, a digit or the underscore), or neither.
CharKind classify(char32_t cp, char& lower, bool fold_case) {
  if (cp < 0x80) {
    const char c = static_cast<char>(cp);
    if (c >= 'a' && c <= 'z') {
      lower = c;
      return CharKind::AsciiLetter;
    }
    if (c >= 'A' && c <= 'Z') {
      lower = fold_case ? static_cast<char>(c - 'A' + 'a') : c;
      return CharKind::AsciiLetter;
    }
    if ((c >= '0' && c <= '9') || c == '_') return CharKind::OtherWord;
    return CharKind::Boundary;
  }
  if (fold_case) {
    const char32_t l = QChar::toLower(cp);
    if (l >= U'a' && l <= U'z') {
      lower = static_cast<char>(l);
      return CharKind::AsciiLetter;
    }
  }
  return QChar::isLetterOrNumber(cp) ? CharKind::OtherWord : CharKind::Boundary;
}

// Calls fn(word) for every run of word characters that is made of letters a to z alone (A to
// Z too, or lower-cased to a to z with `fold_case`).
template <class Fn>
void for_each_latin_word(std::string_view text, bool fold_case, Fn&& fn) {
  std::string run;
  bool pure = true;
  std::size_t at = 0;
  const auto flush = [&] {
    if (!run.empty() && pure) fn(run);
    run.clear();
    pure = true;
  };
  while (at < text.size()) {
    char lower = 0;
    const CharKind kind = classify(next_code_point(text, at), lower, fold_case);
    if (kind == CharKind::Boundary) {
      flush();
    } else if (kind == CharKind::AsciiLetter) {
      run += lower;
    } else {
      pure = false;
      run += '_';  // keeps the run going; it is no word any more
    }
  }
  flush();
}

// ---- vectors ----

// A stored embedding: a JSON array of numbers. Nothing when it is anything else.
std::optional<Vector> parse_vector(std::string_view s) {
  Vector out;
  const auto skip = [&](std::size_t& i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\r' || s[i] == '\t')) ++i;
  };
  std::size_t i = 0;
  skip(i);
  bool fast = i < s.size() && s[i] == '[';
  if (fast) {
    ++i;
    skip(i);
    if (i < s.size() && s[i] == ']') {
      ++i;
    } else {
      for (;;) {
        skip(i);
        if (i >= s.size() || !(s[i] == '-' || (s[i] >= '0' && s[i] <= '9'))) {
          fast = false;
          break;
        }
        double v = 0;
        const auto [end, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
        if (ec != std::errc() || !std::isfinite(v)) {
          fast = false;
          break;
        }
        out.push_back(v);
        i = static_cast<std::size_t>(end - s.data());
        skip(i);
        if (i < s.size() && s[i] == ',') {
          ++i;
          continue;
        }
        if (i < s.size() && s[i] == ']') {
          ++i;
          break;
        }
        fast = false;
        break;
      }
    }
    skip(i);
    if (fast && i == s.size()) return out;
  }
  // Anything the quick reading did not take: the full JSON reader decides.
  const json parsed = json::parse(s, nullptr, false);
  if (!parsed.is_array()) return std::nullopt;
  out.clear();
  for (const auto& v : parsed) {
    if (!v.is_number()) return std::nullopt;
    out.push_back(v.get<double>());
  }
  return out;
}

// ---- service calls ----

// The usable base address, or nothing.
std::optional<std::string> usable_base(const std::string& raw) {
  if (utils::trim(raw).empty()) return std::nullopt;
  try {
    return _sanitize_backend_base_url(raw);
  } catch (const InvalidServiceAddress&) {
    return std::nullopt;
  }
}

// POSTs the body on a connection of its own; the reply's JSON object, only for status 200.
std::optional<json> post(const std::string& base, const char* path, json body,
                         const http::Timeout& timeout) {
  http::Options options;
  options.json_body = std::move(body);
  const http::Response r =
      http::http_once("POST", _backend_api_url(base, path), timeout, {}, std::move(options));
  if (!r.ok() || r.status != 200) return std::nullopt;
  auto parsed = r.parse_json();
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// ---- retrieval ----

struct Candidate {
  std::string original;
  std::string enhanced;
  std::optional<std::string> embedding;
};

// The newest rows (at most `limit`) that meet `where`, whose parameters bind from 1. Only the
// order keys are read of every row; the texts and vectors only of the rows taken.
std::vector<Candidate> read_tier(sqlite3* conn, const std::string& where,
                                 const std::vector<std::string>& params, int limit) {
  const std::string sql =
      "SELECT e.original_text, e.enhanced_text, e.embedding FROM (SELECT id, ts FROM enhancements "
      "WHERE rejected = 0" +
      where + " ORDER BY ts DESC, id DESC LIMIT ?) AS t JOIN enhancements AS e ON e.id = t.id " +
      "ORDER BY t.ts DESC, t.id DESC";
  Statement q(conn, sql.c_str());
  int index = 1;
  for (const auto& p : params) q.bind(index++, p);
  q.bind(index, static_cast<std::int64_t>(limit));
  std::vector<Candidate> out;
  while (q.step()) out.push_back(Candidate{q.text(0), q.text(1), q.nullable_text(2)});
  return out;
}

std::string example_key(const std::string& text) {
  return first_chars(utils::trim(text), EXAMPLE_KEY_CHARS);
}

// Fills up to `free_slots` more places of `results` from one tier, best first.
void score_tier(const std::vector<Candidate>& tier, std::size_t free_slots,
                const WordSet& query_words, const std::string& query_key,
                const std::optional<Vector>& query_vector, std::vector<std::string>& taken,
                std::vector<Example>& results) {
  if (tier.empty() || free_slots == 0) return;
  std::size_t embedded = 0;
  for (const auto& c : tier)
    if (c.embedding && !c.embedding->empty()) ++embedded;
  const bool cosine_tier =
      query_vector &&
      static_cast<double>(embedded) / static_cast<double>(tier.size()) >= COSINE_TIER_SHARE;

  struct Scored {
    double score;
    std::size_t index;
    std::string key;
  };
  std::vector<Scored> scored;
  for (std::size_t i = 0; i < tier.size(); ++i) {
    const Candidate& c = tier[i];
    std::string key = example_key(c.original);
    if (key == query_key) continue;
    std::optional<double> score;
    if (cosine_tier && c.embedding && !c.embedding->empty()) {
      if (auto v = parse_vector(*c.embedding)) score = _cosine(*query_vector, *v);
    }
    if (!score) score = _jaccard(query_words, _tokenize(c.original));
    if (*score > 0) scored.push_back(Scored{*score, i, std::move(key)});
  }
  std::stable_sort(scored.begin(), scored.end(),
                   [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::size_t filled = 0;
  for (const auto& s : scored) {
    if (filled >= free_slots) break;
    if (std::find(taken.begin(), taken.end(), s.key) != taken.end()) continue;
    taken.push_back(s.key);
    results.emplace_back(tier[s.index].original, tier[s.index].enhanced);
    ++filled;
  }
}

// ---- briefs ----

struct BriefState {
  std::int64_t total = 0;
  std::int64_t context_count = 0;
  std::optional<std::string> brief;  // nothing: no cached row
  std::int64_t generated_at = 0;
  std::int64_t record_count_at_gen = 0;
};

std::int64_t count_rows(sqlite3* conn, const char* sql, const std::string* param = nullptr) {
  Statement q(conn, sql);
  if (param) q.bind(1, *param);
  return q.step() ? q.integer(0) : 0;
}

bool start_worker(std::string name, std::function<void()> body) {
  core::App* a = core::current();
  if (!a) return false;
  return a->workers().start(std::move(name), std::move(body));
}

}  // namespace

// ---- the service address ----

std::string _sanitize_backend_base_url(const std::string& raw) {
  const std::string s = utils::trim(raw);
  if (s.empty()) throw InvalidServiceAddress("empty address");
  if (s.find_first_of("\r\n\t") != std::string::npos)
    throw InvalidServiceAddress("control character in address");
  const std::string lower = utils::to_lower_ascii(s);
  if (lower.find("/../") != std::string::npos || lower.find("/%2e%2e/") != std::string::npos)
    throw InvalidServiceAddress("path traversal in address");

  const auto colon = s.find(':');
  if (colon == std::string::npos) throw InvalidServiceAddress("no scheme");
  const std::string scheme = utils::to_lower_ascii(s.substr(0, colon));
  if (scheme != "http" && scheme != "https") throw InvalidServiceAddress("scheme not http(s)");
  if (s.compare(colon + 1, 2, "//") != 0) throw InvalidServiceAddress("no host");
  const std::string rest = s.substr(colon + 3);
  const auto netloc_end = rest.find_first_of("/?#");
  const std::string netloc = rest.substr(0, netloc_end);
  std::string tail = netloc_end == std::string::npos ? "" : rest.substr(netloc_end);
  if (netloc.find('@') != std::string::npos) throw InvalidServiceAddress("credentials in address");
  std::string host;
  if (!netloc.empty() && netloc.front() == '[') {
    const auto close = netloc.find(']');
    host = close == std::string::npos ? "" : netloc.substr(1, close - 1);
  } else {
    host = netloc.substr(0, netloc.find(':'));
  }
  if (host.empty()) throw InvalidServiceAddress("no host");

  // The path: before the query and fragment, without the last segment's parameters.
  std::string path = tail.substr(0, tail.find_first_of("?#"));
  const auto last_slash = path.rfind('/');
  const auto params = path.find(';', last_slash == std::string::npos ? 0 : last_slash);
  if (params != std::string::npos) path.resize(params);
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string out = scheme + "://" + netloc + path;
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

std::string _backend_api_url(const std::string& base, const std::string& path) {
  std::string p = path;
  p.erase(0, p.find_first_not_of('/') == std::string::npos ? p.size() : p.find_first_not_of('/'));
  return _sanitize_backend_base_url(base) + "/" + p;
}

// ---- similarity ----

WordSet _tokenize(std::string_view text) {
  WordSet words;
  for_each_latin_word(text, true, [&](const std::string& w) {
    if (w.size() >= 3) words.push_back(w);
  });
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

double _jaccard(const WordSet& a, const WordSet& b) {
  if (a.empty() || b.empty()) return 0.0;
  std::size_t shared = 0;
  auto i = a.begin();
  auto j = b.begin();
  while (i != a.end() && j != b.end()) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++shared;
      ++i;
      ++j;
    }
  }
  return static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - shared);
}

double _cosine(const Vector& a, const Vector& b) {
  if (a.empty() || b.empty() || a.size() != b.size()) return 0.0;
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  if (na == 0 || nb == 0) return 0.0;
  const double c = dot / (std::sqrt(na) * std::sqrt(nb));
  return std::isfinite(c) ? c : 0.0;
}

std::vector<Example> get_similar_examples(const std::string& text, int n,
                                          const std::string& context_key,
                                          const std::string& user_token,
                                          const std::string& base_url) {
  try {
    if (text.empty() || n <= 0) return {};
    const WordSet query_words = _tokenize(text);
    if (query_words.empty()) return {};
    const std::string query_key = example_key(text);
    const std::string family = _app_family(context_key);

    std::optional<Vector> query_vector;
    if (!user_token.empty()) {
      if (auto base = usable_base(base_url))
        query_vector = _get_embedding(first_chars(text, EMBED_TEXT_CHARS), user_token, *base);
    }

    std::vector<Candidate> tier1, tier2, tier3;
    {
      std::lock_guard lock(db::DB_LOCK());
      auto conn = db::_get_conn();
      if (!context_key.empty())
        tier1 = read_tier(conn->get(), " AND context_key = ?", {context_key}, TIER_CONTEXT_ROWS);
      if (!family.empty())
        tier2 = read_tier(conn->get(), " AND context_key LIKE ? AND context_key != ?",
                          {family == "family:browser" ? "browser:%" : "app:%", context_key},
                          TIER_FAMILY_ROWS);
      tier3 = read_tier(conn->get(), "", {}, TIER_ALL_ROWS);
    }

    const auto wanted = static_cast<std::size_t>(n);
    std::vector<Example> results;
    std::vector<std::string> taken;
    score_tier(tier1, wanted, query_words, query_key, query_vector, taken, results);
    if (results.size() < wanted)
      score_tier(tier2, wanted - results.size(), query_words, query_key, query_vector, taken,
                 results);
    if (results.size() < wanted)
      score_tier(tier3, wanted - results.size(), query_words, query_key, query_vector, taken,
                 results);
    if (results.size() > wanted) results.resize(wanted);
    return results;
  } catch (...) {
    return {};
  }
}

// ---- embeddings ----

std::optional<Vector> _get_embedding(const std::string& text, const std::string& user_token,
                                     const std::string& base_url) {
  try {
    const auto base = usable_base(base_url);
    if (!base || text.empty() || user_token.empty()) return std::nullopt;
    auto reply =
        post(*base, "/embed",
             json{{"text", first_chars(text, EMBED_BODY_MAX_CHARS)}, {"token", user_token}},
             EMBED_TIMEOUT);
    if (!reply) return std::nullopt;
    const json& e = reply->value("embedding", json());
    if (!e.is_array() || e.empty()) return std::nullopt;
    Vector out;
    out.reserve(e.size());
    for (const auto& v : e) {
      if (!v.is_number()) return std::nullopt;
      out.push_back(v.get<double>());
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

void _store_embedding(std::int64_t row_id, const std::string& text, const std::string& user_token,
                      const std::string& base_url) {
  try {
    if (row_id <= 0 || text.empty() || user_token.empty() || base_url.empty()) return;
    const auto vector = _get_embedding(first_chars(text, EMBED_TEXT_CHARS), user_token, base_url);
    if (!vector) return;
    const std::string stored = json(*vector).dump();
    std::lock_guard lock(db::DB_LOCK());
    auto conn = db::_get_conn();
    Statement update(conn->get(), "UPDATE enhancements SET embedding = ? WHERE id = ?");
    update.bind(1, stored);
    update.bind(2, row_id);
    update.run();
  } catch (...) {
  }
}

// ---- the style brief ----

std::string generate_style_brief(const std::string& context_key, const std::string& user_token,
                                 const std::string& base_url) {
  try {
    const auto base = usable_base(base_url);
    if (user_token.empty() || !base) return "";
    std::vector<Example> rows;
    {
      std::lock_guard lock(db::DB_LOCK());
      auto conn = db::_get_conn();
      const auto read = [&](const char* sql, const std::string* param) {
        rows.clear();
        Statement q(conn->get(), sql);
        if (param) q.bind(1, *param);
        q.bind(param ? 2 : 1, static_cast<std::int64_t>(BRIEF_SOURCE_ROWS));
        while (q.step()) rows.emplace_back(q.text(0), q.text(1));
      };
      if (!context_key.empty())
        read(
            "SELECT original_text, enhanced_text FROM enhancements WHERE rejected = 0 AND "
            "context_key = ? ORDER BY ts DESC, id DESC LIMIT ?",
            &context_key);
      if (context_key.empty() || rows.size() < static_cast<std::size_t>(BRIEF_CONTEXT_MIN_ROWS))
        read(
            "SELECT original_text, enhanced_text FROM enhancements WHERE rejected = 0 "
            "ORDER BY ts DESC, id DESC LIMIT ?",
            nullptr);
    }
    if (rows.size() < BRIEF_MIN_EXAMPLES) return "";
    json examples = json::array();
    for (const auto& [original, enhanced] : rows) {
      const std::string o = utils::trim(original);
      const std::string e = utils::trim(enhanced);
      if (o.empty() || e.empty() || o == e) continue;
      examples.push_back(json{{"original", first_chars(o, BRIEF_EXAMPLE_CHARS)},
                              {"enhanced", first_chars(e, BRIEF_EXAMPLE_CHARS)}});
    }
    if (examples.size() < BRIEF_MIN_EXAMPLES) return "";
    auto reply =
        post(*base, "/generate-style-brief",
             json{{"examples", std::move(examples)}, {"token", user_token}}, BRIEF_TIMEOUT);
    if (!reply) return "";
    const json& brief = reply->value("brief", json());
    return brief.is_string() ? utils::trim(brief.get<std::string>()) : "";
  } catch (...) {
    return "";
  }
}

void _cache_style_brief(const std::string& context_key, const std::string& brief,
                        std::int64_t generated_at, std::int64_t record_count) {
  try {
    std::lock_guard lock(db::DB_LOCK());
    auto conn = db::_get_conn();
    Statement upsert(conn->get(),
                     "INSERT INTO style_briefs (context_key, brief, generated_at, "
                     "record_count_at_gen) VALUES (?, ?, ?, ?) ON CONFLICT(context_key) DO UPDATE "
                     "SET brief = excluded.brief, generated_at = excluded.generated_at, "
                     "record_count_at_gen = excluded.record_count_at_gen");
    upsert.bind(1, context_key);
    upsert.bind(2, first_chars(brief, BRIEF_MAX_CHARS));
    upsert.bind(3, generated_at);
    upsert.bind(4, record_count);
    upsert.run();
  } catch (...) {
  }
}

void _refresh_style_brief_async(const std::string& context_key, const std::string& user_token,
                                const std::string& base_url, std::int64_t generated_at,
                                std::int64_t record_count) {
  const std::string brief = generate_style_brief(context_key, user_token, base_url);
  if (!brief.empty()) _cache_style_brief(context_key, brief, generated_at, record_count);
}

std::string get_style_brief(const std::string& context_key, const std::string& user_token,
                            const std::string& base_url, bool force) {
  try {
    if (user_token.empty() || !usable_base(base_url)) return "";
    const std::string key = context_key;  // "" stands for requests without a context
    BriefState st;
    {
      std::lock_guard lock(db::DB_LOCK());
      auto conn = db::_get_conn();
      st.total = count_rows(conn->get(), "SELECT COUNT(*) FROM enhancements WHERE rejected = 0");
      st.context_count =
          key.empty() ? st.total
                      : count_rows(conn->get(),
                                   "SELECT COUNT(*) FROM enhancements WHERE rejected = 0 AND "
                                   "context_key = ?",
                                   &key);
      Statement cached(conn->get(),
                       "SELECT brief, generated_at, record_count_at_gen FROM style_briefs WHERE "
                       "context_key = ?");
      cached.bind(1, key);
      if (cached.step()) {
        st.brief = cached.text(0);
        st.generated_at = cached.integer(1);
        st.record_count_at_gen = cached.integer(2);
      }
    }
    const std::int64_t now = _unix_now();
    if (st.total < BRIEF_MIN_RECORDS) return "";

    const auto generate_now = [&] {
      const std::string brief = generate_style_brief(key, user_token, base_url);
      if (!brief.empty()) _cache_style_brief(key, brief, now, st.context_count);
      return brief;
    };
    if (!st.brief) return generate_now();

    const std::int64_t new_rows = st.context_count - st.record_count_at_gen;
    const std::int64_t age = now - st.generated_at;
    const bool stale = age > BRIEF_REGEN_SECS || new_rows >= BRIEF_REGEN_RECORDS;
    if (!stale && !force) return *st.brief;
    if (st.brief->empty()) return generate_now();
    start_worker("style brief refresh", [key, user_token, base_url, now, count = st.context_count] {
      _refresh_style_brief_async(key, user_token, base_url, now, count);
    });
    return *st.brief;
  } catch (...) {
    return "";
  }
}

// ---- statistics ----

json get_style_stats() {
  const json empty{{"total", 0},
                   {"recent_7d", 0},
                   {"formality_score", 0},
                   {"contexts", json::array()},
                   {"top_context", ""}};
  try {
    std::int64_t total = 0, recent = 0, without_key = 0;
    std::vector<std::string> sample;
    json contexts = json::array();
    {
      std::lock_guard lock(db::DB_LOCK());
      auto conn = db::_get_conn();
      total = count_rows(conn->get(), "SELECT COUNT(*) FROM enhancements");
      {
        Statement q(conn->get(), "SELECT COUNT(*) FROM enhancements WHERE ts >= ?");
        q.bind(1, _unix_now() - STATS_RECENT_SECS);
        recent = q.step() ? q.integer(0) : 0;
      }
      {
        Statement q(conn->get(),
                    "SELECT enhanced_text FROM enhancements ORDER BY ts DESC, id DESC LIMIT ?");
        q.bind(1, static_cast<std::int64_t>(STATS_SAMPLE_ROWS));
        while (q.step()) sample.push_back(q.text(0));
      }
      {
        Statement q(conn->get(),
                    "SELECT context_key, COUNT(*) AS n FROM enhancements WHERE context_key IS NOT "
                    "NULL AND context_key != '' GROUP BY context_key ORDER BY n DESC LIMIT ?");
        q.bind(1, static_cast<std::int64_t>(STATS_MAX_CONTEXTS));
        while (q.step())
          contexts.push_back(json{{"context_key", q.text(0)}, {"count", q.integer(1)}});
      }
      without_key = count_rows(
          conn->get(),
          "SELECT COUNT(*) FROM enhancements WHERE context_key IS NULL OR context_key = ''");
    }

    std::size_t words = 0, long_words = 0;
    for (const auto& text : sample)
      for_each_latin_word(text, false, [&](const std::string& w) {
        ++words;
        if (w.size() >= FORMAL_WORD_MIN_LETTERS) ++long_words;
      });
    std::int64_t formality = 0;
    if (words > 0) {
      const double share = static_cast<double>(long_words) / static_cast<double>(words);
      formality = static_cast<std::int64_t>(utils::cut_toward_zero((share - 0.1) / 0.28 * 100.0));
      formality = std::clamp<std::int64_t>(formality, 0, 100);
    }

    if (without_key > 0 && contexts.size() < static_cast<std::size_t>(STATS_MAX_CONTEXTS))
      contexts.push_back(json{{"context_key", ""}, {"count", without_key}});
    std::string top;
    for (const auto& c : contexts)
      if (!c["context_key"].get<std::string>().empty()) {
        top = c["context_key"].get<std::string>();
        break;
      }
    return json{{"total", total},
                {"recent_7d", recent},
                {"formality_score", formality},
                {"contexts", std::move(contexts)},
                {"top_context", top}};
  } catch (...) {
    return empty;
  }
}

}  // namespace addons::style_index
