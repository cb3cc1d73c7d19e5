#include "addons/local_llm/text_prep.h"

#include <QChar>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <set>

#include "addons/local_llm/server.h"
#include "core/logging.h"
#include "velloq/http_client.h"
#include "velloq/spellcheck.h"

namespace addons::local_llm {

namespace http = velloq::http_client;

namespace {

// ---- constants ----
// A script names the text's language only when it covers this share of the letters.
constexpr double SCRIPT_MIN_SHARE = 0.1;
// A Latin language needs this many of its function words among the text's words.
constexpr std::size_t LATIN_MIN_SCORE = 2;
constexpr std::size_t LATIN_MIN_WORDS = 2;

// Chat shorthand and what it stands for, tried in this order, each as a whole word.
constexpr std::array<std::pair<const char*, const char*>, 19> PT_SHORTHAND = {{
    {"vc", "você"},          {"vcs", "vocês"},    {"pra", "para"},        {"pa", "para"},
    {"tb", "também"},        {"tbm", "também"},   {"n", "não"},           {"nao", "não"},
    {"nso", "não"},          {"q", "que"},        {"pq", "porque"},       {"tudi", "tudo"},
    {"baon", "bom"},         {"baom", "bom"},     {"ciam", "cima"},       {"emhor", "melhor"},
    {"esconer", "esconder"}, {"ficue", "fiquei"}, {"armario", "armário"},
}};

// The rule key for a detected language name (lower-cased, by containment, in this order).
constexpr std::array<std::pair<const char*, const char*>, 3> RULE_KEYS = {{
    {"portuguese", "pt-br"},
    {"spanish", "es"},
    {"english", "en"},
}};

const core::logging::Logger& log() {
  static const core::logging::Logger& logger = core::logging::get_logger("local_llm");
  return logger;
}

// ---- the record and its clock ----

struct PromptsCache {
  std::mutex mutex;
  std::shared_ptr<const json> record = std::make_shared<const json>(json::object());
  double ts = 0.0;
  std::function<double()> clock;
};

PromptsCache& cache() {
  static PromptsCache c;
  return c;
}

double now_locked(const PromptsCache& c) {
  if (c.clock) return c.clock();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- text helpers ----

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

std::u32string points_of(const QString& s) {
  const auto list = s.toUcs4();
  return std::u32string(list.begin(), list.end());
}

QString from_points(const std::u32string& s) {
  return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size()));
}

// All cased characters upper case, and at least one of them.
bool is_all_upper(const QString& word) {
  bool cased = false;
  for (char32_t c : points_of(word)) {
    if (QChar::isLower(c) || QChar::isTitleCase(c)) return false;
    if (QChar::isUpper(c)) cased = true;
  }
  return cased;
}

// The letter-case rule of the replacements: an all-capitals word gets its replacement in
// capitals, a capitalised word a capitalised replacement, any other the replacement as written.
QString with_case_of(const QString& found, const QString& replacement) {
  if (is_all_upper(found)) return replacement.toUpper();
  const std::u32string f = points_of(found);
  if (!f.empty() && QChar::isUpper(f.front())) {
    std::u32string r = points_of(replacement);
    if (r.empty()) return replacement;
    const std::u32string first = points_of(from_points(std::u32string(1, r.front())).toUpper());
    return from_points(first + r.substr(1));
  }
  return replacement;
}

// Every match replaced by what `make` returns for it, inserted as it is.
QString replace_each(const QString& text, const QRegularExpression& re,
                     const std::function<QString(const QString&)>& make) {
  if (!re.isValid()) throw std::runtime_error("invalid pattern");
  QString out;
  qsizetype last = 0;
  auto it = re.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += text.mid(last, m.capturedStart() - last);
    out += make(m.captured());
    last = m.capturedEnd();
  }
  out += text.mid(last);
  return out;
}

constexpr auto CASELESS_UNICODE =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

// A literal text as a whole word (word boundaries on both sides), in any letter case.
QRegularExpression whole_word(const QString& literal) {
  return QRegularExpression(
      QStringLiteral("\\b") + QRegularExpression::escape(literal) + QStringLiteral("\\b"),
      CASELESS_UNICODE);
}

// A rule's side as text: trimmed; empty when it is not a text.
QString rule_side(const json& row, const char* key) {
  if (!row.contains(key) || !row[key].is_string()) return {};
  return qs(row[key].get<std::string>()).trimmed();
}

// ---- the service's rules: literal text ----

// The code point that ends just before `i`, or 0 at the start.
char32_t point_before(const QString& s, qsizetype i) {
  if (i <= 0) return 0;
  const QChar low = s.at(i - 1);
  if (low.isLowSurrogate() && i >= 2 && s.at(i - 2).isHighSurrogate())
    return QChar::surrogateToUcs4(s.at(i - 2), low);
  return low.unicode();
}

// The code point that begins at `i`, or 0 at the end.
char32_t point_at(const QString& s, qsizetype i) {
  if (i >= s.size()) return 0;
  const QChar high = s.at(i);
  if (high.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
    return QChar::surrogateToUcs4(high, s.at(i + 1));
  return high.unicode();
}

// Letters, digits and the underscore: what a word boundary separates.
bool is_word_point(char32_t c) {
  return c != 0 && (QChar::isLetterOrNumber(c) || c == U'_');
}

// Every occurrence of `from` (in any letter case) that `fits` accepts, replaced by what `make`
// returns for the text found. The service's texts are never patterns: `from` is searched as it
// is, and the replacement is inserted as it is.
QString replace_literal(const QString& text, const QString& from,
                        const std::function<bool(char32_t before, char32_t after)>& fits,
                        const std::function<QString(const QString&)>& make) {
  QString out;
  qsizetype last = 0, pos = 0;
  for (;;) {
    const qsizetype at = text.indexOf(from, pos, Qt::CaseInsensitive);
    if (at < 0) break;
    const qsizetype end = at + from.size();
    if (!fits(point_before(text, at), point_at(text, end))) {
      pos = at + 1;
      continue;
    }
    out += text.mid(last, at - last);
    out += make(text.mid(at, from.size()));
    last = pos = end;
  }
  if (last == 0) return text;
  out += text.mid(last);
  return out;
}

// Word boundaries on both sides, as a word-boundary assertion has them: where the found text
// begins or ends with a word character, its neighbour there is none, and the other way round.
std::function<bool(char32_t, char32_t)> whole_word_fit(const QString& from) {
  const bool starts_word = is_word_point(point_at(from, 0));
  const bool ends_word = is_word_point(point_before(from, from.size()));
  return [starts_word, ends_word](char32_t before, char32_t after) {
    return is_word_point(before) != starts_word && is_word_point(after) != ends_word;
  };
}

bool in_ranges(char32_t c, const std::vector<std::pair<char32_t, char32_t>>& ranges) {
  for (const auto& [lo, hi] : ranges)
    if (c >= lo && c <= hi) return true;
  return false;
}

bool is_word_char(char32_t c) {
  return QChar::isLetterOrNumber(c) || c == U'_';
}

}  // namespace

// ---- the service-configured values ----

std::shared_ptr<const json> _prompts_cache() {
  PromptsCache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.record;
}

double _prompts_cache_ts() {
  PromptsCache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.ts;
}

void _refresh_prompts_cache(const std::string& base_url) {
  {
    PromptsCache& c = cache();
    std::lock_guard lock(c.mutex);
    if (!c.record->empty() && now_locked(c) - c.ts < PROMPTS_CACHE_TTL) return;
  }
  try {
    const std::string url = _safe_backend_api_url(base_url, PROMPTS_PATH);
    const http::Response r = http::http_once("GET", url, http::Timeout(PROMPTS_TIMEOUT_S));
    if (!r.ok() || r.status >= 400) {
      log().warning("Local prompts refresh failed: " +
                    (r.ok() ? "status " + std::to_string(r.status) : r.error_text));
      return;
    }
    const std::optional<json> reply = r.parse_json();
    if (!reply || !reply->is_object() || reply->empty()) return;
    json record = json::object();
    for (const auto& [key, value] : reply->items()) {
      if (value.is_null()) continue;
      if (value.is_string()) {
        const QString text = qs(value.get<std::string>()).trimmed();
        if (!text.isEmpty()) record[key] = text.toStdString();
        continue;
      }
      record[key] = value;
    }
    auto fresh = std::make_shared<const json>(std::move(record));
    PromptsCache& c = cache();
    std::lock_guard lock(c.mutex);
    c.record = std::move(fresh);
    c.ts = now_locked(c);
  } catch (const std::exception& e) {
    log().warning(std::string("Local prompts refresh failed: ") + e.what());
  }
}

// ---- language detection ----

const std::vector<ScriptRange>& SCRIPTS() {
  static const std::vector<ScriptRange> table = {
      {"Japanese", {{0x3040, 0x30FF}}},
      {"Chinese", {{0x4E00, 0x9FFF}, {0x3400, 0x4DBF}}},
      {"Korean", {{0xAC00, 0xD7A3}, {0x1100, 0x11FF}}},
      {"Russian", {{0x0400, 0x04FF}}},
      {"Arabic", {{0x0600, 0x06FF}}},
      {"Hebrew", {{0x0590, 0x05FF}}},
      {"Thai", {{0x0E00, 0x0E7F}}},
      {"Greek", {{0x0370, 0x03FF}}},
      {"Hindi", {{0x0900, 0x097F}}},
  };
  return table;
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& LATIN_FINGERPRINTS() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"Portuguese",
       {"de",       "da",    "do",     "em",      "um",      "uma",    "para",   "que",   "nao",
        "com",      "por",   "isso",   "como",    "mas",     "este",   "essa",   "nos",   "nas",
        "os",       "as",    "ele",    "ela",     "ao",      "dos",    "das",    "se",    "oi",
        "ola",      "tudo",  "bom",    "boa",     "bem",     "sim",    "voce",   "vc",    "seu",
        "sua",      "aqui",  "agora",  "quando",  "muito",   "tbm",    "tb",     "pra",   "pro",
        "num",      "numa",  "ta",     "tao",     "galera",  "mano",   "cara",   "gente", "pessoal",
        "massa",    "legal", "demais", "blz",     "vlw",     "valeu",  "obg",    "tmj",   "saudade",
        "saudades", "show",  "opa",    "eai",     "ae",      "posso",  "pode",   "podem", "podemos",
        "quero",    "quer",  "vou",    "vai",     "vem",     "tem",    "ter",    "fazer", "faz",
        "feito",    "tenho", "temos",  "preciso", "precisa", "ficar",  "ficou",  "botar", "bota",
        "colocar",  "assar", "comer",  "carne",   "coisa",   "coisas", "gosto",  "sera",  "seria",
        "ja",       "nunca", "sempre", "ainda",   "tambem",  "entao",  "depois", "antes", "hoje",
        "amanha",   "ontem", "hora",   "dia",     "vez"}},
      {"Spanish",
       {"al",  "de",  "en",  "es",  "la",  "mi",   "no",   "se",   "su",   "del",  "los",
        "mas", "por", "que", "son", "una", "como", "esta", "este", "para", "pero", "tambien"}},
      {"French",
       {"ce",  "de",  "du",  "en",  "il",  "je",  "la",   "le",   "ne",   "est",  "les",
        "par", "pas", "que", "qui", "sur", "une", "avec", "dans", "elle", "mais", "pour"}},
      {"Italian",
       {"di", "il", "in", "la", "ma", "che", "con", "dei", "del", "gli", "nel", "non", "per", "una",
        "come", "anche", "questo"}},
      {"German",
       {"in", "auf", "das", "dem", "der", "die", "ein", "ist", "mit", "und", "von", "auch", "eine",
        "sich", "nicht", "werden"}},
  };
  return table;
}

std::string _detect_script(const std::string& text) {
  const std::vector<ScriptRange>& scripts = SCRIPTS();
  constexpr std::size_t JAPANESE = 0, CHINESE = 1;
  std::vector<std::size_t> counts(scripts.size(), 0);
  std::vector<std::size_t> first(scripts.size(), 0);
  std::size_t letters = 0;
  std::size_t index = 0;
  for (char32_t c : points_of(qs(text))) {
    ++index;
    if (QChar::isLetter(c)) ++letters;
    for (std::size_t s = 0; s < scripts.size(); ++s) {
      if (!in_ranges(c, scripts[s].ranges)) continue;
      // Once a kana was seen, the Han characters after it belong to the Japanese text.
      if (s == CHINESE && counts[JAPANESE] > 0) break;
      if (counts[s]++ == 0) first[s] = index;
      break;
    }
  }
  std::size_t best = scripts.size();
  for (std::size_t s = 0; s < scripts.size(); ++s) {
    if (counts[s] == 0) continue;
    if (best == scripts.size() || counts[s] > counts[best] ||
        (counts[s] == counts[best] && first[s] < first[best]))
      best = s;
  }
  if (best == scripts.size() || letters == 0) return "";
  const double share = static_cast<double>(counts[best]) / static_cast<double>(letters);
  return share >= SCRIPT_MIN_SHARE ? scripts[best].language : "";
}

std::string _detect_latin_language(const std::string& text) {
  // Lower case, decomposed, without the combining marks: "você" reads "voce".
  std::u32string plain;
  for (char32_t c : points_of(qs(text).toLower().normalized(QString::NormalizationForm_D)))
    if (QChar::combiningClass(c) == 0) plain.push_back(c);

  // The distinct runs of a to z that touch no other letter, digit or underscore.
  std::set<std::string> words;
  const std::size_t n = plain.size();
  for (std::size_t i = 0; i < n;) {
    if (plain[i] < U'a' || plain[i] > U'z') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < n && plain[end] >= U'a' && plain[end] <= U'z') ++end;
    const bool glued_before = i > 0 && is_word_char(plain[i - 1]);
    const bool glued_after = end < n && is_word_char(plain[end]);
    if (!glued_before && !glued_after) {
      std::string word;
      for (std::size_t k = i; k < end; ++k) word.push_back(static_cast<char>(plain[k]));
      words.insert(std::move(word));
    }
    i = end;
  }
  if (words.size() < LATIN_MIN_WORDS) return "";

  std::string best;
  std::size_t best_score = 0;
  for (const auto& [language, fingerprint] : LATIN_FINGERPRINTS()) {
    std::size_t score = 0;
    for (const std::string& w : fingerprint) score += words.count(w);
    if (score > best_score) {
      best_score = score;
      best = language;
    }
  }
  return best_score >= LATIN_MIN_SCORE ? best : "";
}

std::string _detect_language(const std::string& text) {
  if (std::string script = _detect_script(text); !script.empty()) return script;
  return _detect_latin_language(text);
}

// ---- replacements ----

std::string _apply_personal_dictionary(const std::string& text) {
  try {
    const std::shared_ptr<const json> record = _prompts_cache();
    if (!record->contains(DICTIONARY_KEY)) return text;
    const json& entries = (*record)[DICTIONARY_KEY];
    if (!entries.is_array() || entries.empty()) return text;
    // Neither side touches a letter, digit, underscore or letter of the Latin supplements.
    const auto apart = [](char32_t before, char32_t after) {
      const auto joins = [](char32_t c) { return is_word_point(c) || (c >= 0xC0 && c <= 0x24F); };
      return !joins(before) && !joins(after);
    };
    QString working = qs(text);
    for (const json& entry : entries) {
      if (!entry.is_object()) continue;
      const QString from = rule_side(entry, "from");
      const QString to = rule_side(entry, "to");
      if (from.isEmpty() || to.isEmpty()) continue;
      working = replace_literal(working, from, apart, [&](const QString&) { return to; });
    }
    return working.toStdString();
  } catch (...) {
    return text;
  }
}

std::string _normalize_pt_chat_text(const std::string& text) {
  try {
    static const std::vector<std::pair<QRegularExpression, QString>> rules = [] {
      std::vector<std::pair<QRegularExpression, QString>> out;
      for (auto [written, meant] : PT_SHORTHAND)
        out.emplace_back(whole_word(QString::fromUtf8(written)), QString::fromUtf8(meant));
      return out;
    }();
    QString working = qs(text);
    for (const auto& [re, meant] : rules)
      working = replace_each(working, re,
                             [&](const QString& found) { return with_case_of(found, meant); });
    return working.toStdString();
  } catch (...) {
    return text;
  }
}

std::string _apply_admin_language_normalization(const std::string& text,
                                                const std::string& language) {
  const std::shared_ptr<const json> record = _prompts_cache();
  if (!record->contains(LANGUAGE_RULES_KEY)) return text;
  const json& all_rules = (*record)[LANGUAGE_RULES_KEY];
  if (!all_rules.is_object()) return text;

  const std::string name = qs(language).toLower().toStdString();
  std::string key;
  for (auto [part, rule_key] : RULE_KEYS)
    if (name.find(part) != std::string::npos) {
      key = rule_key;
      break;
    }
  if (key.empty() || !all_rules.contains(key)) return text;
  const json& rows = all_rules[key];
  if (!rows.is_array() || rows.empty()) return text;

  try {
    QString working = qs(text);
    const std::size_t limit = std::min(rows.size(), MAX_LANGUAGE_RULES);
    for (std::size_t i = 0; i < limit; ++i) {
      const json& row = rows[i];
      if (!row.is_object()) continue;
      const QString from = rule_side(row, "from");
      const QString to = rule_side(row, "to");
      if (from.isEmpty() || to.isEmpty()) continue;
      working = replace_literal(working, from, whole_word_fit(from),
                                [&](const QString& found) { return with_case_of(found, to); });
    }
    return working.toStdString();
  } catch (...) {
    return text;
  }
}

std::string _rule_based_spellcheck(const std::string& text, const std::string& language) {
  // The core's spell-check takes the language by its English name and falls back to English.
  return velloq::spellcheck::rule_based_spellcheck(text, language);
}

namespace testing {

void set_prompts_clock(std::function<double()> clock) {
  PromptsCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.clock = std::move(clock);
}

void set_prompts_cache(json record) {
  auto fresh = std::make_shared<const json>(std::move(record));
  PromptsCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.record = std::move(fresh);
  c.ts = now_locked(c);
}

void reset_prompts_cache() {
  PromptsCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.record = std::make_shared<const json>(json::object());
  c.ts = 0.0;
}

}  // namespace testing

}  // namespace addons::local_llm
