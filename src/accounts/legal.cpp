#include "accounts/legal.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QString>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "core/app.h"
#include "core/logging.h"
#include "core/resources.h"
#include "onboarding/state.h"
#include "velloq/http_client.h"
#include "velloq/utils.h"

namespace accounts::legal {

namespace {

constexpr const char* LEGAL_SITE_SETTING = "legal_site_url";
constexpr const char* FALLBACK_FOLDER = "velloq/ui/legal_fallback";
constexpr const char* MANIFEST_FILE = "manifest.json";
constexpr const char* UNKNOWN_VERSION = "unknown";
constexpr double LIVE_CONNECT_TIMEOUT_S = 3.05;
constexpr double LIVE_READ_TIMEOUT_S = 8.0;
constexpr int CONTENT_DIGEST_HEX_DIGITS = 16;
constexpr const char* SOURCES_KEY = "onboarding_legal_accepted_sources";
constexpr const char* VERSIONS_KEY = "onboarding_legal_accepted_versions";

const core::logging::Logger& log() {
  static const auto& logger = core::logging::get_logger("velloq.legal");
  return logger;
}

std::string lower(std::string_view s) {
  return velloq::utils::to_lower_ascii(s);
}

bool is_document_key(const std::string& key) {
  return key == "terms" || key == "privacy";
}

json offline_record(std::string version, std::string html) {
  json r = json::object();
  r["source"] = "offline";
  r["version"] = std::move(version);
  r["html"] = std::move(html);
  return r;
}

// ---- character references ----

void append_utf8(std::string& out, char32_t cp) {
  // A reference to U+0000 reads as the replacement character, as browsers do.
  velloq::utils::append_utf8(out, cp == 0 ? char32_t{0xFFFD} : cp);
}

// The named references that legal pages use; others stay as written.
const std::unordered_map<std::string, char32_t>& named_references() {
  static const std::unordered_map<std::string, char32_t> table = {
      {"amp", U'&'},      {"lt", U'<'},       {"gt", U'>'},      {"quot", U'"'},
      {"apos", U'\''},    {"nbsp", 0xA0},     {"copy", 0xA9},    {"reg", 0xAE},
      {"trade", 0x2122},  {"hellip", 0x2026}, {"mdash", 0x2014}, {"ndash", 0x2013},
      {"lsquo", 0x2018},  {"rsquo", 0x2019},  {"ldquo", 0x201C}, {"rdquo", 0x201D},
      {"laquo", 0xAB},    {"raquo", 0xBB},    {"bull", 0x2022},  {"middot", 0xB7},
      {"sect", 0xA7},     {"para", 0xB6},     {"deg", 0xB0},     {"euro", 0x20AC},
      {"pound", 0xA3},    {"yen", 0xA5},      {"cent", 0xA2},    {"times", 0xD7},
      {"divide", 0xF7},   {"shy", 0xAD},      {"ensp", 0x2002},  {"emsp", 0x2003},
      {"thinsp", 0x2009}, {"zwnj", 0x200C},   {"zwj", 0x200D},   {"aacute", 0xE1},
      {"agrave", 0xE0},   {"acirc", 0xE2},    {"atilde", 0xE3},  {"auml", 0xE4},
      {"ccedil", 0xE7},   {"eacute", 0xE9},   {"egrave", 0xE8},  {"ecirc", 0xEA},
      {"euml", 0xEB},     {"iacute", 0xED},   {"icirc", 0xEE},   {"iuml", 0xEF},
      {"ntilde", 0xF1},   {"oacute", 0xF3},   {"ocirc", 0xF4},   {"otilde", 0xF5},
      {"ouml", 0xF6},     {"uacute", 0xFA},   {"ugrave", 0xF9},  {"ucirc", 0xFB},
      {"uuml", 0xFC},     {"szlig", 0xDF},    {"Aacute", 0xC1},  {"Agrave", 0xC0},
      {"Auml", 0xC4},     {"Ccedil", 0xC7},   {"Eacute", 0xC9},  {"Egrave", 0xC8},
      {"Iacute", 0xCD},   {"Oacute", 0xD3},   {"Ouml", 0xD6},    {"Uacute", 0xDA},
      {"Uuml", 0xDC},     {"Ntilde", 0xD1},
  };
  return table;
}

// Old pages write these without the closing semicolon.
bool allowed_without_semicolon(const std::string& name) {
  return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "nbsp" ||
         name == "copy" || name == "reg";
}

std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      ++j;
      const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      const std::size_t start = j;
      char32_t cp = 0;
      while (j < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[j]))
                                  : std::isdigit(static_cast<unsigned char>(s[j])))) {
        const char c = s[j];
        const int digit =
            std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (cp <= 0x10FFFF) cp = cp * (hex ? 16 : 10) + static_cast<char32_t>(digit);
        ++j;
      }
      if (j == start) {
        out += s[i++];
        continue;
      }
      if (j < s.size() && s[j] == ';') ++j;
      append_utf8(out, cp);
      i = j;
      continue;
    }
    while (j < s.size() && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
    const std::string name(s.substr(i + 1, j - i - 1));
    const bool semicolon = j < s.size() && s[j] == ';';
    const auto it = named_references().find(name);
    if (it != named_references().end() && (semicolon || allowed_without_semicolon(name))) {
      append_utf8(out, it->second);
      i = semicolon ? j + 1 : j;
    } else {
      out += s[i++];
    }
  }
  return out;
}

// ---- a small tolerant tokenizer ----

struct Tag {
  std::string name;                                        // lower case
  std::vector<std::pair<std::string, std::string>> attrs;  // names lower case, values unescaped
  bool self_closing = false;
  std::string attr(std::string_view n) const {
    for (const auto& [k, v] : attrs)
      if (k == n) return v;
    return {};
  }
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void start(const Tag& tag) = 0;
  virtual void end(const std::string& name) = 0;
  virtual void text(const std::string& text) = 0;
};

bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' ||
         c == '.';
}

void tokenize(std::string_view m, Handler& h) {
  std::string pending;
  const auto flush = [&] {
    if (!pending.empty()) h.text(unescape(pending));
    pending.clear();
  };
  std::size_t i = 0;
  while (i < m.size()) {
    if (m[i] != '<') {
      pending += m[i++];
      continue;
    }
    if (m.compare(i, 4, "<!--") == 0) {
      flush();
      const auto e = m.find("-->", i + 4);
      i = e == std::string_view::npos ? m.size() : e + 3;
      continue;
    }
    if (i + 1 < m.size() && (m[i + 1] == '!' || m[i + 1] == '?')) {
      flush();
      const auto e = m.find('>', i);
      i = e == std::string_view::npos ? m.size() : e + 1;
      continue;
    }
    if (i + 2 < m.size() && m[i + 1] == '/' && std::isalpha(static_cast<unsigned char>(m[i + 2]))) {
      flush();
      std::size_t j = i + 2;
      while (j < m.size() && name_char(m[j])) ++j;
      const std::string name = lower(m.substr(i + 2, j - i - 2));
      const auto e = m.find('>', j);
      i = e == std::string_view::npos ? m.size() : e + 1;
      h.end(name);
      continue;
    }
    if (i + 1 < m.size() && std::isalpha(static_cast<unsigned char>(m[i + 1]))) {
      flush();
      Tag tag;
      std::size_t j = i + 1;
      while (j < m.size() && name_char(m[j])) ++j;
      tag.name = lower(m.substr(i + 1, j - i - 1));
      for (;;) {
        while (j < m.size() && (std::isspace(static_cast<unsigned char>(m[j])) || m[j] == '/')) {
          if (m[j] == '/' && j + 1 < m.size() && m[j + 1] == '>') tag.self_closing = true;
          ++j;
        }
        if (j >= m.size() || m[j] == '>') break;
        const std::size_t ns = j;
        while (j < m.size() && !std::isspace(static_cast<unsigned char>(m[j])) && m[j] != '=' &&
               m[j] != '>' && !(m[j] == '/' && j + 1 < m.size() && m[j + 1] == '>'))
          ++j;
        std::string aname = lower(m.substr(ns, j - ns));
        while (j < m.size() && std::isspace(static_cast<unsigned char>(m[j]))) ++j;
        std::string value;
        if (j < m.size() && m[j] == '=') {
          ++j;
          while (j < m.size() && std::isspace(static_cast<unsigned char>(m[j]))) ++j;
          if (j < m.size() && (m[j] == '"' || m[j] == '\'')) {
            const char q = m[j++];
            const auto e = m.find(q, j);
            const std::size_t stop = e == std::string_view::npos ? m.size() : e;
            value = unescape(m.substr(j, stop - j));
            j = e == std::string_view::npos ? m.size() : e + 1;
          } else {
            const std::size_t vs = j;
            while (j < m.size() && !std::isspace(static_cast<unsigned char>(m[j])) && m[j] != '>')
              ++j;
            value = unescape(m.substr(vs, j - vs));
          }
        }
        if (!aname.empty()) tag.attrs.emplace_back(std::move(aname), std::move(value));
      }
      i = j < m.size() ? j + 1 : m.size();
      h.start(tag);
      if (tag.self_closing) {
        h.end(tag.name);
      } else if (tag.name == "script" || tag.name == "style") {
        // Raw text up to the element's own end tag.
        const std::string close = "</" + tag.name;
        std::size_t e = i;
        for (;;) {
          e = m.find("</", e);
          if (e == std::string_view::npos) break;
          if (lower(m.substr(e, close.size())) == close) break;
          e += 2;
        }
        const std::size_t stop = e == std::string_view::npos ? m.size() : e;
        if (stop > i) h.text(std::string(m.substr(i, stop - i)));
        i = stop;
      }
      continue;
    }
    pending += m[i++];
  }
  flush();
}

std::set<std::string> class_names(const Tag& tag) {
  std::set<std::string> names;
  std::istringstream words(lower(tag.attr("class")));
  for (std::string w; words >> w;) names.insert(w);
  return names;
}

bool is_heading(const std::string& t) {
  return t == "h1" || t == "h2" || t == "h3" || t == "h4";
}

class TextCollector final : public Handler {
 public:
  std::vector<std::string> parts;

  void start(const Tag& tag) override {
    ++depth_;
    if (done_) return;
    const auto classes = class_names(tag);
    if (!container_ && classes.count("legal")) {
      parts.clear();
      container_ = depth_;
    }
    if (classes.count("badge")) skipped_.insert(depth_);
    if (tag.name == "svg" || tag.name == "style" || tag.name == "script") {
      ++skip_;
      return;
    }
    if (skip_ > 0 || !skipped_.empty() || (container_ && depth_ < *container_)) return;
    const std::string& t = tag.name;
    if (t == "li")
      parts.emplace_back("\n* ");
    else if (t == "p" || t == "br" || is_heading(t) || t == "ol" || t == "ul" || t == "div" ||
             t == "article" || t == "section")
      parts.emplace_back("\n");
  }

  void end(const std::string& t) override {
    if ((t == "svg" || t == "style" || t == "script") && skip_ > 0) {
      --skip_;
    } else if (skip_ == 0 && skipped_.empty() && !done_ && (!container_ || depth_ >= *container_) &&
               (t == "p" || is_heading(t) || t == "li" || t == "div" || t == "article" ||
                t == "section")) {
      parts.emplace_back("\n");
    }
    skipped_.erase(depth_);
    if (container_ && depth_ == *container_) {
      container_.reset();
      done_ = true;
    }
    if (depth_ > 0) --depth_;
  }

  void text(const std::string& text) override {
    if (skip_ == 0 && skipped_.empty() && !done_ && (!container_ || depth_ >= *container_))
      parts.push_back(text);
  }

 private:
  int depth_ = 0;
  int skip_ = 0;
  std::optional<int> container_;
  bool done_ = false;
  std::set<int> skipped_;
};

// The first div/main/article whose class holds the word "legal", up to its matching </div>.
std::string cut_legal_container(const std::string& markup) {
  static const QRegularExpression opening(
      R"(<(div|main|article)\b[^>]*\bclass=(["'])([^"']*)\2[^>]*>)",
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression legal_word(R"((?<![A-Za-z0-9_])legal(?![A-Za-z0-9_]))",
                                             QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression div_tag(R"(<(/?)div\b[^>]*>)",
                                          QRegularExpression::CaseInsensitiveOption);
  const QString text = QString::fromStdString(markup);
  auto it = opening.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    if (!legal_word.match(m.captured(3)).hasMatch()) continue;
    int level = 1;
    auto divs = div_tag.globalMatch(text, m.capturedEnd(0));
    while (divs.hasNext()) {
      const auto d = divs.next();
      level += d.captured(1).isEmpty() ? 1 : -1;
      if (level == 0)
        return text.mid(m.capturedStart(0), d.capturedEnd(0) - m.capturedStart(0)).toStdString();
    }
    return text.mid(m.capturedStart(0)).toStdString();
  }
  return markup;
}

bool is_line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x1C || c == 0x1D ||
         c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string tidy_lines(const std::string& joined) {
  static const QRegularExpression blanks(R"([ \t]+)");
  const QString all = QString::fromStdString(joined);
  QStringList lines;
  QString current;
  for (qsizetype i = 0; i < all.size(); ++i) {
    const QChar c = all[i];
    if (is_line_break(c.unicode())) {
      if (c == u'\r' && i + 1 < all.size() && all[i + 1] == u'\n') ++i;
      lines << current;
      current.clear();
    } else {
      current += c;
    }
  }
  lines << current;
  QStringList kept;
  for (QString line : lines) {
    line = line.replace(blanks, " ").trimmed();
    const QString l = line.toLower();
    if (line.isEmpty() || l == "legal" || l == "offline copy") continue;
    kept << line;
  }
  return kept.join("\n\n").trimmed().toStdString();
}

std::optional<std::string> calendar_date(int year, int month, int day) {
  static constexpr int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > DAYS[month - 1]) return std::nullopt;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  if (year < 1) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return std::string(buf);
}

std::optional<std::string> read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::filesystem::path fallback_folder() {
  return core::_app_resource_base_dir() / FALLBACK_FOLDER;
}

// A manifest file name that stays inside the offline folder.
bool safe_file_name(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  const std::filesystem::path p(name);
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  for (const auto& part : p)
    if (part == ".." || part == ".") return false;
  return true;
}

std::string site_url() {
  std::string url;
  if (auto* a = core::current()) {
    const json v = a->setting(LEGAL_SITE_SETTING);
    if (v.is_string()) url = velloq::utils::trim(v.get<std::string>());
  }
  if (url.empty()) url = std::string(DEFAULT_LEGAL_SITE_URL);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

json map_or_empty(const json& v) {
  return v.is_object() ? v : json::object();
}

}  // namespace

namespace {

std::optional<LivePage> fetch_live_page(const std::string& url) {
  const auto reply = velloq::http_client::http_get(
      url, {LIVE_CONNECT_TIMEOUT_S, LIVE_READ_TIMEOUT_S}, {{"Accept", "text/html"}});
  if (!reply.ok()) return std::nullopt;
  return LivePage{reply.status, reply.body};
}

std::mutex& fetch_mutex() {
  static std::mutex m;
  return m;
}
LiveFetch& fetch_override() {
  static LiveFetch f;
  return f;
}
std::optional<LivePage> live_fetch(const std::string& url) {
  LiveFetch f;
  {
    std::lock_guard lock(fetch_mutex());
    f = fetch_override();
  }
  return f ? f(url) : fetch_live_page(url);
}

}  // namespace

namespace testing {
void set_live_fetch(LiveFetch fetch) {
  std::lock_guard lock(fetch_mutex());
  fetch_override() = std::move(fetch);
}
}  // namespace testing

std::string _legal_html_to_text(std::string_view markup) {
  try {
    TextCollector collector;
    tokenize(cut_legal_container(std::string(markup)), collector);
    std::string joined;
    for (const auto& p : collector.parts) joined += p;
    return tidy_lines(joined);
  } catch (...) {
    return QString::fromUtf8(markup.data(), static_cast<qsizetype>(markup.size()))
        .trimmed()
        .toStdString();
  }
}

std::string _legal_content_version(std::string_view markup, std::string_view source,
                                   std::string_view fallback_version) {
  const std::string fallback = velloq::utils::trim(fallback_version);
  try {
    if (lower(velloq::utils::trim(source)) == "offline" && !fallback.empty()) return fallback;

    const QString html = QString::fromUtf8(markup.data(), static_cast<qsizetype>(markup.size()));
    static const QRegularExpression meta(
        R"(<meta\b[^>]*?\b(?:name|property)\s*=\s*["']\s*(?:legal[-_ ]?)?version\s*["'][^>]*?\bcontent\s*=\s*["']([^"']*)["'])",
        QRegularExpression::CaseInsensitiveOption);
    if (const auto m = meta.match(html); m.hasMatch()) return m.captured(1).trimmed().toStdString();

    const std::string text = _legal_html_to_text(markup);
    static const QRegularExpression dated(
        R"((?:effective date|last updated)\s*[:\-]?\s*((january|february|march|april|may|june|july|august|september|october|november|december|jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)\.?\s+(\d{1,2}),\s*(\d{4})|(\d{4})-(\d{2})-(\d{2})))",
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    if (const auto m = dated.match(QString::fromStdString(text)); m.hasMatch()) {
      std::optional<std::string> date;
      if (!m.captured(2).isEmpty()) {
        static constexpr std::array<std::string_view, 12> MONTHS = {
            "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
        const std::string name = lower(m.captured(2).toStdString()).substr(0, 3);
        int month = 0;
        for (std::size_t k = 0; k < MONTHS.size(); ++k)
          if (MONTHS[k] == name) month = static_cast<int>(k) + 1;
        date = calendar_date(m.captured(4).toInt(), month, m.captured(3).toInt());
      } else {
        date = calendar_date(m.captured(5).toInt(), m.captured(6).toInt(), m.captured(7).toInt());
      }
      if (date) return *date;
      return m.captured(1).toLower().toStdString();
    }

    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256);
    return "content:" + digest.toHex().left(CONTENT_DIGEST_HEX_DIGITS).toStdString();
  } catch (...) {
    return fallback.empty() ? std::string(UNKNOWN_VERSION) : fallback;
  }
}

json _legal_fallback_manifest() {
  try {
    const auto text = read_text_file(fallback_folder() / MANIFEST_FILE);
    if (!text) return json::object();
    json parsed = json::parse(*text, nullptr, /*allow_exceptions=*/false);
    return parsed.is_object() ? parsed : json::object();
  } catch (...) {
    return json::object();
  }
}

std::string product_site_url() {
  return site_url();
}

std::string legal_page_url(std::string_view key) {
  return site_url() + "/" + std::string(key);
}

json _load_legal_document(std::string_view key_in) {
  const std::string key = lower(velloq::utils::trim(key_in));
  if (!is_document_key(key)) return offline_record(UNKNOWN_VERSION, "");

  try {
    if (const auto live = live_fetch(legal_page_url(key))) {
      if (live->status < 400 && !velloq::utils::trim(live->body).empty()) {
        json r = json::object();
        r["source"] = "live";
        r["version"] = _legal_content_version(live->body, "live");
        r["html"] = live->body;
        return r;
      }
    }
  } catch (...) {
  }

  const json manifest = _legal_fallback_manifest();
  // The first non-empty of version and effective_date, then trimmed: only a version of blanks
  // leaves the decision to the content.
  std::string fallback_version = UNKNOWN_VERSION;
  for (const char* field : {"version", "effective_date"}) {
    const auto it = manifest.find(field);
    if (it != manifest.end() && velloq::utils::truthy(*it)) {
      fallback_version = it->is_string() ? it->get<std::string>() : it->dump();
      break;
    }
  }
  fallback_version = velloq::utils::trim(fallback_version);
  const std::string missing_version = fallback_version.empty() ? UNKNOWN_VERSION : fallback_version;

  std::string file_name = key + "_fallback.html";
  const auto files = manifest.find("files");
  if (files != manifest.end() && files->is_object()) {
    const auto named = files->find(key);
    if (named != files->end() && named->is_string() && !named->get<std::string>().empty())
      file_name = named->get<std::string>();
  }
  // A name that would leave the offline folder reads as a missing copy.
  if (!safe_file_name(file_name)) {
    log().warning("Offline legal copy refused: its file name leaves the folder");
    return offline_record(missing_version, "");
  }
  const auto html = read_text_file(fallback_folder() / file_name);
  if (!html) return offline_record(missing_version, "");
  return offline_record(_legal_content_version(*html, "offline", fallback_version), *html);
}

void _record_onboarding_legal_acceptance(std::string_view key_in, std::string_view source,
                                         std::string_view version) {
  try {
    auto* a = core::current();
    if (!a) throw std::runtime_error("no application");
    const std::string key = lower(velloq::utils::trim(key_in));
    json sources = map_or_empty(onboarding::_onboarding_state_get(SOURCES_KEY, json::object()));
    json versions = map_or_empty(onboarding::_onboarding_state_get(VERSIONS_KEY, json::object()));
    sources[key] = lower(velloq::utils::trim(source));
    versions[key] = velloq::utils::trim(version);
    onboarding::_onboarding_state_set(SOURCES_KEY, sources);
    onboarding::_onboarding_state_set(VERSIONS_KEY, versions);
    a->save_settings();
  } catch (...) {
    log().warning("Legal acceptance metadata update failed");
  }
}

}  // namespace accounts::legal
