#include "addons/local_llm/chat.h"

#include <QChar>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>

#include "addons/local_llm/server.h"
#include "addons/local_llm/text_prep.h"
#include "core/logging.h"
#include "velloq/http_client.h"
#include "velloq/transform_guard.h"
#include "velloq/utils.h"

namespace addons::local_llm {

namespace http = velloq::http_client;

namespace {

// ---- constants ----

constexpr const char* MODEL_NAME = "local";
constexpr double TEMPERATURE = 0.1;

// The answer budget: corrections, rewrites, and the caps of "fast" and "smart".
constexpr long CORRECTION_MAX = 512, CORRECTION_MIN = 48, CORRECTION_PER_WORD = 2,
               CORRECTION_BASE = 30;
constexpr long REWRITE_MAX = 768, REWRITE_MIN = 64, REWRITE_PER_WORD = 3, REWRITE_BASE = 50;
constexpr long FAST_MIN = 48, FAST_BASE = 20, FAST_FLOOR = 160;
constexpr long SMART_MIN = 72, SMART_BASE = 40, SMART_FLOOR = 300;

// The answer checks.
constexpr long TRUNCATED_MIN_WORDS = 8;
constexpr double TRUNCATED_MIN_SHARE = 0.6;
constexpr long NO_CHANGE_LONG_INPUT = 25;
constexpr long GROWTH_LIMIT = 12;
constexpr long END_CHECK_MIN_WORDS = 20;
constexpr long SHRINK_CHECK_MIN_WORDS = 40;
constexpr double SHRINK_MIN_SHARE = 0.65;
constexpr std::size_t STYLE_SIDE_MAX = 120;

// The modes that rewrite rather than correct.
constexpr std::array<const char*, 4> REWRITE_MODES = {"casual", "formal", "concise", "translate"};
// The modes whose answers may grow or shrink freely (by containment).
constexpr std::array<const char*, 4> FREE_LENGTH_MODES = {"formal", "casual", "concise",
                                                          "translate"};

constexpr const char* RULE_KEEP_INPUT_LANGUAGE =
    "IMPORTANT: Output in exactly the same language as the input. Never translate any word. "
    "Preserve every word in its original language.";
constexpr const char* RULE_SAME_LANGUAGE =
    "IMPORTANT: Output in exactly the same language as the input. Never translate any word. If "
    "the input mixes languages, preserve every word in its original language.";

constexpr const char* EXAMPLES_PORTUGUESE =
    "Examples:\n"
    "\"oi todu baom\" → \"oi tudo bom\"\n"
    "\"bora fazer uma tria de 30km man? vai cai chuva tforte\" → \"bora fazer uma tria de 30km "
    "man? vai cair chuva forte\"\n";
constexpr const char* EXAMPLES_ENGLISH =
    "Examples:\n"
    "\"i wannt to lern programing\" → \"i want to learn programming\"\n"
    "'dont forget to fil in the form befor the meetng' → 'don't forget to fill in the form "
    "before the meeting'\n";

constexpr const char* STYLE_HEADING_CORRECTION =
    "User's past corrections (follow this style, highest priority):\n";
constexpr const char* STYLE_HEADING_REWRITE = "User's past enhancements for reference:\n";

constexpr const char* SELECTED_OPEN = "<selected_text>";
constexpr const char* SELECTED_CLOSE = "</selected_text>";

// The service record's keys that configure something other than a prompt.
constexpr std::array<const char*, 4> NON_PROMPT_KEYS = {
    DICTIONARY_KEY, LANGUAGE_RULES_KEY, WORD_WARN_THRESHOLD_KEY, GUARD_STRICTNESS_KEY};

const core::logging::Logger& log() {
  static const core::logging::Logger& logger = core::logging::get_logger("local_llm");
  return logger;
}

std::string join_lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

// ---- the style memory hook ----

std::mutex g_source_mutex;
SimilarExamplesSource g_similar_examples;

SimilarExamplesSource similar_examples_source() {
  std::lock_guard lock(g_source_mutex);
  return g_similar_examples;
}

// ---- text helpers ----

QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

std::string trimmed(const std::string& s) {
  return qs(s).trimmed().toStdString();
}

std::string lower_trimmed_mode(const std::string& mode) {
  return qs(mode).trimmed().toLower().toStdString();
}

bool contains(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

// The number of blank-separated words.
long word_count(const std::string& text) {
  long n = 0;
  bool in_word = false;
  for (char32_t c : qs(text).toUcs4()) {
    const bool space = QChar::isSpace(c);
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

// The last character that is not white space, or 0.
char32_t last_non_blank(const std::string& text) {
  const auto points = qs(text).toUcs4();
  for (auto it = points.rbegin(); it != points.rend(); ++it)
    if (!QChar::isSpace(*it)) return static_cast<char32_t>(*it);
  return 0;
}

bool is_sentence_end(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U'"' || c == U'\'' || c == U'…' || c == U')';
}

// One side of a style pair: trimmed, line feeds as blanks, at most STYLE_SIDE_MAX characters.
std::string style_side(const std::string& s) {
  QString text = qs(s).trimmed();
  text.replace(QChar(u'\n'), QChar(u' '));
  const auto points = text.toUcs4();
  if (static_cast<std::size_t>(points.size()) <= STYLE_SIDE_MAX) return text.toStdString();
  const std::u32string cut(points.begin(), points.begin() + STYLE_SIDE_MAX);
  return QString::fromUcs4(cut.data(), static_cast<qsizetype>(cut.size())).toStdString();
}

constexpr auto CASELESS_UNICODE =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption;

bool any_matches(const std::vector<QRegularExpression>& patterns, const QString& text) {
  for (const auto& re : patterns)
    if (re.match(text).hasMatch()) return true;
  return false;
}

// Opening remarks about the answer itself.
const std::vector<QRegularExpression>& preamble_patterns() {
  static const std::vector<QRegularExpression> patterns = {
      QRegularExpression(QStringLiteral("^(?:here's|here is)\\b"), CASELESS_UNICODE),
      QRegularExpression(QStringLiteral("^(?:sure|of course|certainly)[,!]"), CASELESS_UNICODE),
      QRegularExpression(
          QStringLiteral("^(?:i've|i have) (?:rewritten|improved|enhanced|revised|corrected)\\b"),
          CASELESS_UNICODE),
      QRegularExpression(QStringLiteral("^improved (?:text|version)\\s*:"), CASELESS_UNICODE),
      QRegularExpression(QStringLiteral("^(?:rewritten|enhanced|output)\\s*:"), CASELESS_UNICODE),
  };
  return patterns;
}

// Closing offers and remarks.
const std::vector<QRegularExpression>& closing_patterns() {
  static const std::vector<QRegularExpression> patterns = {
      QRegularExpression(QStringLiteral("^(?:let me know|i hope|feel free|please let|this is|"
                                        "this maintains|note:)\\b"),
                         CASELESS_UNICODE),
  };
  return patterns;
}

// Statements that the text needs no change, at the start of an answer.
const std::vector<QRegularExpression>& nothing_to_change_patterns() {
  static const std::vector<QRegularExpression> patterns = {
      QRegularExpression(QStringLiteral("^the\\s+text\\s+(?:look|looks|is|seem|seems|appear|"
                                        "appears)\\s+(?:good|correct|fine|perfect|great|okay|ok)"),
                         CASELESS_UNICODE),
      QRegularExpression(
          QStringLiteral("^no\\s+(?:change|changes|correction|corrections|error|errors|issue|"
                         "issues|edit|edits)\\s+(?:needed|required|found|detected)"),
          CASELESS_UNICODE),
      QRegularExpression(QStringLiteral("^the\\s+(?:text|sentence|writing)\\s+is\\s+(?:already|"
                                        "grammatically)\\s+correct"),
                         CASELESS_UNICODE),
      QRegularExpression(QStringLiteral("^this\\s+text\\s+(?:look|looks|is)\\s+(?:good|fine|"
                                        "correct)"),
                         CASELESS_UNICODE),
      QRegularExpression(QStringLiteral("^i\\s+(?:don't|do\\s+not)\\s+see\\s+any\\s+(?:error|"
                                        "errors|issue|issues|mistake|mistakes)"),
                         CASELESS_UNICODE),
  };
  return patterns;
}

// ---- the prompt table ----

// The prompts among the service's values: its texts, leaving out the keys that configure
// something else.
std::vector<std::pair<std::string, std::string>> service_prompts() {
  std::vector<std::pair<std::string, std::string>> out;
  const std::shared_ptr<const json> record = _prompts_cache();
  for (const auto& [key, value] : record->items()) {
    if (!value.is_string()) continue;
    if (std::find_if(NON_PROMPT_KEYS.begin(), NON_PROMPT_KEYS.end(),
                     [&](const char* k) { return key == k; }) != NON_PROMPT_KEYS.end())
      continue;
    out.emplace_back(key, value.get<std::string>());
  }
  return out;
}

const std::string& builtin_default() {
  return SYSTEM_PROMPTS().front().second;
}

// ---- the request ----

long answer_budget(const std::string& text, const std::string& k, bool rewrite) {
  const long w = word_count(text);
  long budget =
      rewrite ? std::min(REWRITE_MAX, std::max(REWRITE_MIN, REWRITE_PER_WORD * w + REWRITE_BASE))
              : std::min(CORRECTION_MAX,
                         std::max(CORRECTION_MIN, CORRECTION_PER_WORD * w + CORRECTION_BASE));
  if (k == "fast") budget = std::min(budget, std::max({FAST_MIN, 2 * w + FAST_BASE, FAST_FLOOR}));
  if (k == "smart")
    budget = std::min(budget, std::max({SMART_MIN, 2 * w + SMART_BASE, SMART_FLOOR}));
  return budget;
}

std::string style_block(const std::string& text, const std::string& context_key,
                        const char* heading) {
  try {
    const SimilarExamplesSource source = similar_examples_source();
    if (!source) return "";
    const std::vector<StylePair> pairs = source(text, 1, context_key);
    if (pairs.empty()) return "";
    std::string block = heading;
    for (const auto& [original, enhanced] : pairs)
      block += "  \"" + style_side(original) + "\" → \"" + style_side(enhanced) + "\"\n";
    return block + "\n";
  } catch (...) {
    return "";
  }
}

LocalServerError failure_of(const http::Response& r) {
  switch (r.error) {
    case http::ErrorKind::ConnectTimeout:
    case http::ErrorKind::ReadTimeout:
      return {LocalServerError::Kind::Timeout, 0, "The local server did not answer in time"};
    default:
      return {LocalServerError::Kind::Unreachable, 0,
              "The local server could not be reached: " + r.error_text};
  }
}

struct ChatReply {
  std::string answer;
  std::string finish_reason;
  bool has_answer = true;  // false: the reply held no answer field
};

// The reply streamed as `data:` lines up to `[DONE]`.
ChatReply read_streamed(const std::string& url, const json& body, const ChunkReceiver& on_chunk) {
  ChatReply reply;
  long status = 0;
  bool done = false;
  http::Options options;
  options.json_body = body;
  options.on_head = [&](const http::Response& head) { status = head.status; };
  options.on_line = [&](std::string_view raw) {
    if (status >= 400) return true;
    std::string line;
    for (char32_t c : velloq::utils::decode_utf8_lossy(raw)) velloq::utils::append_utf8(line, c);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.rfind("data:", 0) != 0) return true;
    const std::string payload = trimmed(line.substr(5));
    if (payload == "[DONE]") {
      done = true;
      return false;
    }
    const json event = json::parse(payload, nullptr, false);
    if (event.is_discarded() || !event.is_object() || !event.contains("choices") ||
        !event["choices"].is_array() || event["choices"].empty() ||
        !event["choices"][0].is_object())
      return true;
    const json& choice = event["choices"][0];
    if (choice.contains("delta") && choice["delta"].is_object() &&
        choice["delta"].contains("content") && choice["delta"]["content"].is_string()) {
      const std::string piece = choice["delta"]["content"].get<std::string>();
      if (!piece.empty()) {
        reply.answer += piece;
        try {
          on_chunk(piece);
        } catch (...) {
        }
      }
    }
    if (choice.contains("finish_reason") && choice["finish_reason"].is_string() &&
        !choice["finish_reason"].get<std::string>().empty())
      reply.finish_reason = choice["finish_reason"].get<std::string>();
    return true;
  };
  const http::Response r = http::http_post(url, http::Timeout(CHAT_TIMEOUT_S),
                                           {{"Content-Type", "application/json"}}, options);
  // Stopping at [DONE] ends the transfer from our side; that is no failure.
  if (!r.ok() && !(done && r.error == http::ErrorKind::Other)) throw failure_of(r);
  if (r.status >= 400)
    throw LocalServerError(LocalServerError::Kind::Status, r.status,
                           "The local server answered with status " + std::to_string(r.status));
  reply.answer = trimmed(reply.answer);
  return reply;
}

ChatReply read_plain(const std::string& url, const json& body) {
  http::Options options;
  options.json_body = body;
  const http::Response r = http::http_post(url, http::Timeout(CHAT_TIMEOUT_S),
                                           {{"Content-Type", "application/json"}}, options);
  if (!r.ok()) throw failure_of(r);
  if (r.status >= 400)
    throw LocalServerError(LocalServerError::Kind::Status, r.status,
                           "The local server answered with status " + std::to_string(r.status));
  const std::optional<json> data = r.parse_json();
  if (!data)
    throw LocalServerError(LocalServerError::Kind::BadReply, r.status,
                           "The local server's reply is not JSON");
  ChatReply reply;
  const json* choice = nullptr;
  if (data->is_object() && data->contains("choices") && (*data)["choices"].is_array() &&
      !(*data)["choices"].empty() && (*data)["choices"][0].is_object())
    choice = &(*data)["choices"][0];
  if (choice && choice->contains("finish_reason") && (*choice)["finish_reason"].is_string())
    reply.finish_reason = (*choice)["finish_reason"].get<std::string>();
  if (!choice || !choice->contains("message") || !(*choice)["message"].is_object() ||
      !(*choice)["message"].contains("content")) {
    reply.has_answer = false;
    return reply;
  }
  const json& content = (*choice)["message"]["content"];
  reply.answer = content.is_string() ? trimmed(content.get<std::string>()) : "";
  return reply;
}

// The answer as the route may use it (see _llm_chat).
std::string checked_answer(const std::string& text, const std::string& mode, std::string answer,
                           const std::string& finish_reason) {
  answer = _strip_response_preamble(answer);
  const long w = word_count(text);
  const long v = word_count(answer);

  // Cut off at the budget: only an answer of a fair share of the input is worth keeping.
  if (finish_reason == "length") {
    const long needed = std::max(TRUNCATED_MIN_WORDS,
                                 static_cast<long>(TRUNCATED_MIN_SHARE * static_cast<double>(w)));
    return !answer.empty() && v >= needed ? answer : "";
  }

  if (any_matches(nothing_to_change_patterns(), qs(trimmed(answer))))
    return w >= NO_CHANGE_LONG_INPUT ? "" : text;

  const std::string lm = qs(mode).toLower().toStdString();
  const bool free_length = std::any_of(FREE_LENGTH_MODES.begin(), FREE_LENGTH_MODES.end(),
                                       [&](const char* m) { return contains(lm, m); });
  if (!free_length) {
    if (v > w + GROWTH_LIMIT) return text;
    const char32_t answer_end = last_non_blank(answer);
    if (w >= END_CHECK_MIN_WORDS && is_sentence_end(last_non_blank(text)) &&
        !(is_sentence_end(answer_end) || answer_end == U',' || answer_end == U':' ||
          answer_end == U';'))
      return trimmed(answer).empty() ? text : answer;
    if (w >= SHRINK_CHECK_MIN_WORDS && static_cast<double>(v) < SHRINK_MIN_SHARE * w) return text;
  }
  return answer;
}

}  // namespace

void set_similar_examples_source(SimilarExamplesSource source) {
  std::lock_guard lock(g_source_mutex);
  g_similar_examples = std::move(source);
}

const std::vector<std::pair<std::string, std::string>>& SYSTEM_PROMPTS() {
  static const std::vector<std::pair<std::string, std::string>> prompts = {
      {"default",
       join_lines({
           "You are a proofreading tool. Your only job is to fix typos and clear misspellings in "
           "the text the user gives you.",
           "Rules:",
           "- Fix only words that are unambiguously misspelled or scrambled (e.g. 'teh' → 'the', "
           "'recieve' → 'receive').",
           "- If you are not certain a word is wrong, leave it exactly as written.",
           "- Never change words that are intentional: slang, abbreviations, informal style, "
           "names, jargon.",
           "- Never add, remove, or reorder words.",
           "- Never rephrase, paraphrase, or improve grammar unless it is an obvious typo.",
           "- Restore missing apostrophes in obvious contractions: 'Ive' → \"I've\", 'dont' → "
           "\"don't\", 'cant' → \"can't\", 'wont' → \"won't\", 'Im' → \"I'm\", 'Ill' → \"I'll\". "
           "Only when it is clearly a contraction, not a possessive noun.",
           "- Never add any other punctuation that was not in the original.",
           "- Never translate anything.",
           "- IMPORTANT: Always output the corrected text directly. NEVER say the text is fine or "
           "needs no changes.",
       })},
      {"smart",
       join_lines({
           "You are an expert writing assistant. Fix ALL spelling errors, grammar mistakes, and "
           "awkward phrasing in the text the user gives you.",
           "Rules:",
           "- Fix every misspelled word, scrambled word, and obvious typo — there are always "
           "errors to fix.",
           "- Fix grammar: subject-verb agreement, verb tenses, missing articles.",
           "- Fix word choice where a word is clearly wrong (e.g. 'whld' → 'whole', 'stta' → "
           "'start').",
           "- Restore missing apostrophes in contractions.",
           "- Keep the writer's original meaning, tone, and sentence structure.",
           "- Keep the same language as the input — never translate.",
           "- IMPORTANT: Always output the improved text directly. NEVER say the text looks good "
           "or needs no changes.",
       })},
      {"manual",
       join_lines({
           "You are an expert writing assistant. Fix ALL spelling errors, grammar mistakes, and "
           "awkward phrasing in the text the user gives you.",
           "Rules:",
           "- Fix every misspelled word, scrambled word, and obvious typo — there are always "
           "errors to fix.",
           "- Fix grammar: subject-verb agreement, verb tenses, missing articles.",
           "- Fix word choice where a word is clearly wrong.",
           "- Restore missing apostrophes in contractions.",
           "- Keep the writer's original meaning, tone, and sentence structure.",
           "- Keep the same language as the input — never translate.",
           "- IMPORTANT: Always output the improved text directly. NEVER say the text looks good "
           "or needs no changes.",
       })},
      {"formal",
       join_lines({
           "You are a writing assistant. Rewrite the user's text in a formal, professional tone.",
           "Rules:",
           "- Preserve the full meaning and all key information — do not omit anything.",
           "- Fix all spelling and grammar errors.",
           "- Use precise, professional vocabulary. Remove slang and casual phrasing.",
           "- Keep the same language as the input — never translate.",
           "- Do not add greetings, sign-offs, or commentary.",
           "- Output ONLY the rewritten text.",
       })},
      {"casual", join_lines({
                     "You are a writing assistant. Rewrite the user's text in a friendly, natural, "
                     "conversational tone.",
                     "Rules:",
                     "- Preserve the full meaning — do not omit any information.",
                     "- Fix obvious spelling errors but keep casual words and contractions.",
                     "- Sound warm and approachable, like a message to a colleague or friend.",
                     "- Keep the same language as the input — never translate.",
                     "- Output ONLY the rewritten text.",
                 })},
      {"concise",
       join_lines({
           "You are a writing assistant. Make the user's text shorter and more concise.",
           "Rules:",
           "- Keep ALL key information and the original meaning — cut only redundant words.",
           "- Fix any spelling errors you encounter.",
           "- Do not change the tone or register.",
           "- Keep the same language as the input — never translate.",
           "- Output ONLY the rewritten text.",
       })},
      {"grammar",
       join_lines({
           "You are a grammar and spelling corrector. Fix errors in grammar, spelling, "
           "punctuation, and subject-verb agreement.",
           "Rules:",
           "- Preserve the writer's exact wording and sentence structure wherever possible.",
           "- Do not rephrase sentences that are grammatically correct.",
           "- Leave informal words, abbreviations, names, and intentional style choices "
           "unchanged.",
           "- Never translate anything.",
           "- Output ONLY the corrected text.",
       })},
  };
  return prompts;
}

const std::vector<std::string>& STOP_TOKENS() {
  static const std::vector<std::string> tokens = {"<|im_end|>", "<|endoftext|>", "<|im_start|>"};
  return tokens;
}

std::string _pick_system_prompt(const std::string& mode) {
  const std::string m = lower_trimmed_mode(mode);
  const std::vector<std::pair<std::string, std::string>> service = service_prompts();
  const auto& table = service.empty() ? SYSTEM_PROMPTS() : service;
  for (const auto& [key, prompt] : table)
    if (key != "default" && m.find(key) != std::string::npos) return prompt;
  for (const auto& [key, prompt] : table)
    if (key == "default" && !prompt.empty()) return prompt;
  return builtin_default();
}

std::string _strip_response_preamble(const std::string& text) {
  QStringList lines = qs(text).trimmed().split(QChar(u'\n'));
  while (!lines.isEmpty() && any_matches(preamble_patterns(), lines.front().trimmed()))
    lines.removeFirst();
  while (!lines.isEmpty() && any_matches(closing_patterns(), lines.back().trimmed()))
    lines.removeLast();
  return lines.join(QChar(u'\n')).trimmed().toStdString();
}

std::string _llm_chat(const std::string& text, const std::string& mode,
                      const std::string& output_language, bool keep_input_language,
                      const std::string& writing_context, const ChunkReceiver& on_chunk,
                      bool use_style_examples) {
  const std::string k = lower_trimmed_mode(mode);
  const bool fast = k == "fast";

  // The system prompt: the mode's prompt, the guard instruction and one language rule.
  std::string system = _pick_system_prompt(mode) + "\n\n" +
                       velloq::transform_guard::transformation_guard_instruction();
  std::string detected;
  std::string rule;
  const std::string language = trimmed(output_language);
  if (!language.empty()) {
    rule =
        "The output MUST be in " + language + ". Translate the text if it is in another language.";
  } else if (keep_input_language) {
    rule = RULE_KEEP_INPUT_LANGUAGE;
  } else {
    if (!fast) detected = _detect_language(text);
    rule = detected.empty() ? std::string(RULE_SAME_LANGUAGE)
                            : "The input language is " + detected + ". Your output MUST be in " +
                                  detected + ". Never translate.";
  }
  system += "\n\n" + rule;

  // The user message: the user's own style, worked examples for corrections, then the text.
  const bool rewrite = std::any_of(REWRITE_MODES.begin(), REWRITE_MODES.end(),
                                   [&](const char* m) { return k == m; });
  std::string examples;
  if (!rewrite)
    examples = contains(qs(detected).toLower().toStdString(), "portuguese") ? EXAMPLES_PORTUGUESE
                                                                            : EXAMPLES_ENGLISH;
  std::string style;
  if (use_style_examples && !fast)
    style = style_block(text, writing_context,
                        rewrite ? STYLE_HEADING_REWRITE : STYLE_HEADING_CORRECTION);
  std::string user = std::string(SELECTED_OPEN) + "\n" + text + "\n" + SELECTED_CLOSE;
  if (!examples.empty() || !style.empty()) user = style + examples + "\n" + user;

  const bool streaming = static_cast<bool>(on_chunk);
  json body = json::object();
  body["model"] = MODEL_NAME;
  body["messages"] = json::array(
      {json{{"role", "system"}, {"content", system}}, json{{"role", "user"}, {"content", user}}});
  body["max_tokens"] = answer_budget(text, k, rewrite);
  body["temperature"] = TEMPERATURE;
  body["stop"] = STOP_TOKENS();
  body["stream"] = streaming;

  // Only a server this program launched is asked; anything else on the port is no server.
  std::string url;
  try {
    url = _safe_local_server_url(CHAT_PATH);
  } catch (const std::exception& e) {
    throw LocalServerError(LocalServerError::Kind::Unreachable, 0, e.what());
  }
  if (!_server_listener_is_ours()) {
    log().warning("The local server's port is not held by a server of ours");
    throw LocalServerError(LocalServerError::Kind::Unreachable, 0,
                           "No local server of ours is listening");
  }

  const ChatReply reply = streaming ? read_streamed(url, body, on_chunk) : read_plain(url, body);
  if (!reply.has_answer) return text;
  return checked_answer(text, mode, reply.answer, reply.finish_reason);
}

}  // namespace addons::local_llm
