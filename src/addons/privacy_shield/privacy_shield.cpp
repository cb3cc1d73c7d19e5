#include "addons/privacy_shield/privacy_shield.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <vector>

#include "accounts/legal.h"
#include "addons/privacy_shield/cloud_route.h"
#include "addons/privacy_shield/panel.h"
#include "addons/registry.h"
#include "velloq/utils.h"

namespace addons::privacy_shield {

namespace {

// ---- the description and the options ----
constexpr const char* TITLE = "Zazudav Idivav";
constexpr const char* HELP_ANCHOR = "/help#privacy-shield";
// Each route's switch: "apply_" + the route, with its default while the option is absent.
constexpr std::pair<const char*, bool> ROUTE_DEFAULTS[] = {
    {"cloud", true}, {"byok", false}, {"local", false}};

// ---- the masking passes, in the order they run ----

// The greeting words before a name, tried in this order; a blank stands for any white space.
constexpr const char* GREETINGS[] = {"Hi",
                                     "Hello",
                                     "Hey",
                                     "Dear",
                                     "Thanks",
                                     "Thank",
                                     "Thank you",
                                     "Regards",
                                     "Regard",
                                     "Cheers",
                                     "Cheer",
                                     "To",
                                     "From",
                                     "With thanks",
                                     "Best regards",
                                     "Best regard",
                                     "Kind regards",
                                     "Kind regard",
                                     "Attention",
                                     "Attn",
                                     "Oi",
                                     "Ol\u00e1",
                                     "Ola",
                                     "Prezado",
                                     "Prezada",
                                     "Caro",
                                     "Cara",
                                     "Bom dia",
                                     "Boa tarde",
                                     "Boa noite",
                                     "Atenciosamente",
                                     "Com os melhores cumprimentos"};

// A link: a lower-case http or https scheme, then everything up to white space or a character
// that cannot stand in an address.
constexpr const char* URL_PATTERN = R"re(https?://[^\s<>"{}|\\^`\[\]]+)re";
// The last dot that leaves two or more letters before a word boundary ends the domain.
constexpr const char* EMAIL_PATTERN = R"re(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)re";
// Four numbers of 0 to 255 (one to three digits, leading zeros allowed).
constexpr const char* IP_PATTERN =
    R"re(\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\b)re";
// No word boundaries: a phone number may start or end inside a longer run of digits.
constexpr const char* PHONE_PATTERN =
    R"re((?:\+[0-9]{1,3}[\s.-])?\(?[0-9]{3}\)?[\s.-][0-9]{3}[\s.-][0-9]{4})re";
constexpr const char* CARD_PATTERN = R"re(\b(?:[0-9]{4}[\s-]?){3}[0-9]{4}\b)re";
// A capitalised word: one upper-case letter and 1 to 25 lower-case ones, Latin-1 included.
constexpr const char* CAPITALISED_WORD =
    "[A-Z\u00c0-\u00d6\u00d8-\u00dd][a-z\u00e0-\u00f6\u00f8-\u00ff]{1,25}";

QString name_pattern() {
  QStringList words;
  for (const char* g : GREETINGS) {
    QString word = QRegularExpression::escape(QString::fromUtf8(g));
    // escape() writes a blank as "\ "; any white space may stand there.
    word.replace("\\ ", "\\s+");
    words << word;
  }
  const QString capitalised = QString::fromUtf8(CAPITALISED_WORD);
  // The greeting (group 1) and the name with its honorific (group 2).
  return "\\b((?i:" + words.join('|') + "))\\s+((?:(?i:Mr|Mrs|Ms|Dr|Prof)\\.?\\s+)?" + capitalised +
         "(?:\\s+" + capitalised + ")?)\\b";
}

struct Pass {
  const char* kind;
  QRegularExpression pattern;
  bool name;  // the greeting stays, the name (group 2) is the masked value
};

QRegularExpression compiled(const QString& pattern) {
  return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

// One set of compiled passes per thread: matching never shares a pattern object across threads.
const std::vector<Pass>& passes() {
  thread_local const std::vector<Pass> all = {
      {"URL", compiled(URL_PATTERN), false},   {"EMAIL", compiled(EMAIL_PATTERN), false},
      {"IP", compiled(IP_PATTERN), false},     {"PHONE", compiled(PHONE_PATTERN), false},
      {"CARD", compiled(CARD_PATTERN), false}, {"NAME", compiled(name_pattern()), true},
  };
  return all;
}

// Replaces every match of the pass from left to right with the next placeholder of its kind.
QString run_pass(const QString& text, const Pass& pass, json& token_map) {
  QString out;
  qsizetype last = 0;
  int n = 0;
  QRegularExpressionMatchIterator it = pass.pattern.globalMatch(text);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(last, m.capturedStart() - last);
    const QString placeholder = QString("[%1_%2]").arg(QString::fromLatin1(pass.kind)).arg(++n);
    if (pass.name) {
      out += m.captured(1) + ' ' + placeholder;
      token_map[placeholder.toStdString()] = m.captured(2).toStdString();
    } else {
      out += placeholder;
      token_map[placeholder.toStdString()] = m.captured(0).toStdString();
    }
    last = m.capturedEnd();
  }
  if (n == 0) return text;
  out += QStringView(text).mid(last);
  return out;
}

json options_of(const json& settings) {
  return addons::_get_addon_config(settings, ADDON_KEY);
}

bool switched_on(const json& settings) {
  if (!settings.is_object()) return false;
  const auto switches = settings.find("addons");
  if (switches == settings.end() || !switches->is_object()) return false;
  const auto it = switches->find(ADDON_KEY);
  return it != switches->end() && velloq::utils::truthy(*it);
}

class PrivacyShieldAddon final : public AddonBase<PrivacyShieldAddon> {
 public:
  std::string key() const override { return ADDON_KEY; }
  bool has_settings() const override { return true; }
  json meta() const override { return addon_meta(); }

  // The masked cloud call, for requests no earlier route took.
  OverrideAnswer enhance_override(const OverrideRuntime& runtime, json& request,
                                  const SettingsRef& settings, const json&,
                                  const ChunkCallback&) override {
    return cloud_enhance_override(runtime, request, settings.copy());
  }

  void render_settings(QWidget* parent, const PanelUi& ui) override {
    render_privacy_panel(parent, ui);
  }
};

}  // namespace

json addon_meta() {
  return json{
      {"id", ADDON_KEY},
      {"feature_key", ADDON_KEY},
      {"title", TITLE},
      {"description",
       "Protects sensitive information before it leaves your device. Names, emails, phone "
       "numbers, and URLs are anonymized locally, enhanced by AI, then automatically restored "
       "\u2014 the cloud never sees your real data."},
      {"use_case",
       "Best for professionals handling sensitive client, HR, legal, or financial "
       "communications."},
      {"category", "ai_tuning"},
      {"icon_key", "shield"},
      {"learn_more", accounts::legal::product_site_url() + HELP_ANCHOR},
      {"steps", json::array({"Enable Zazudav Idivav on the addon card.",
                             "Enhance text as usual; no workflow change is required.",
                             "Sensitive fields are anonymized locally before cloud enhancement "
                             "and restored automatically afterward.",
                             "Open Settings only if you want to review masking behavior "
                             "details."})},
  };
}

bool should_apply_for_route(const json& settings, const std::string& route) {
  if (!switched_on(settings)) return false;
  const json options = options_of(settings);
  const std::string name = velloq::utils::to_lower_ascii(velloq::utils::trim(route));
  for (const auto& [known, fallback] : ROUTE_DEFAULTS) {
    if (name != known) continue;
    const auto it = options.find(std::string("apply_") + known);
    return it != options.end() ? velloq::utils::truthy(*it) : fallback;
  }
  return true;
}

std::pair<std::string, json> protect_text(const std::string& text) {
  json token_map = json::object();
  QString current = QString::fromStdString(text);
  for (const Pass& pass : passes()) current = run_pass(current, pass, token_map);
  return {current.toStdString(), std::move(token_map)};
}

std::string restore_text(const std::string& text, const json& token_map) {
  if (!token_map.is_object() || token_map.empty()) return text;
  std::vector<std::pair<QString, QString>> pairs;
  for (const auto& [placeholder, value] : token_map.items())
    pairs.emplace_back(
        QString::fromStdString(placeholder),
        QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump()));
  // Longest first, so that [EMAIL_10] is not read as [EMAIL_1] followed by a zero; equal
  // lengths keep the order they were made in.
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  QString out = QString::fromStdString(text);
  for (const auto& [placeholder, value] : pairs)
    out.replace(placeholder, value, Qt::CaseInsensitive);
  return out.toStdString();
}

std::shared_ptr<Addon> load_addon() {
  return std::make_shared<PrivacyShieldAddon>();
}

}  // namespace addons::privacy_shield
