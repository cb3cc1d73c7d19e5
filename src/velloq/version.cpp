#include "velloq/version.h"

#include <cctype>
#include <cstdlib>

#include "velloq/utils.h"
#include "velloq/version_data.h"

namespace velloq::version {

using json = nlohmann::ordered_json;

std::optional<VersionRecord> parse_version_record(const std::string& text) {
  try {
    const json j = json::parse(text);
    if (!j.is_object()) return std::nullopt;
    VersionRecord r;
    r.version = j.at("version").get<std::string>();
    r.year = j.at("year").get<int>();
    r.release_date = j.at("release_date").get<std::string>();
    r.app_name = j.at("app_name").get<std::string>();
    r.description = j.at("description").get<std::string>();
    for (const auto& row : j.at("changelog")) r.changelog.push_back(row.get<std::string>());
    if (r.version.empty()) return std::nullopt;
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const std::optional<VersionRecord>& version_record() {
  static const std::optional<VersionRecord> record =
      parse_version_record(detail::VERSION_RECORD_JSON);
  return record;
}

namespace {

bool is_iso_date(const std::string& s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

}  // namespace

std::optional<ReleaseNote> parse_release_note_row(const std::string& row,
                                                  const std::string& release_date) {
  ReleaseNote note;
  const auto bar = row.find('|');
  std::string date_part;
  if (bar != std::string::npos) date_part = utils::trim(std::string_view(row).substr(0, bar));
  if (bar != std::string::npos && is_iso_date(date_part)) {
    note.date = date_part;
    note.text = utils::trim(std::string_view(row).substr(bar + 1));
  } else {
    note.date = release_date;
    note.text = utils::trim(row);
  }
  if (note.text.empty()) return std::nullopt;
  return note;
}

std::vector<ReleaseNote> release_notes(const VersionRecord& record, std::size_t limit) {
  std::vector<ReleaseNote> out;
  for (const auto& row : record.changelog) {
    if (out.size() >= limit) break;
    if (auto note = parse_release_note_row(row, record.release_date))
      out.push_back(std::move(*note));
  }
  return out;
}

namespace {

template <std::size_t N>
std::array<std::int64_t, N> parse_version(std::string_view text) {
  std::array<std::int64_t, N> out{};
  std::string s = utils::trim(text);
  if (!s.empty() && s.front() == 'v') s.erase(0, 1);
  std::size_t index = 0, start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    const std::string field =
        s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    std::int64_t value = 0;
    int digits = 0;
    for (char c : field) {
      if (c < '0' || c > '9') continue;
      // Leading zeros add nothing; more than 18 significant digits cannot be held.
      if (value == 0 && c == '0') continue;
      if (++digits > 18) return {};
      value = value * 10 + (c - '0');
    }
    if (index < N) out[index] = value;
    ++index;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return out;
}

}  // namespace

Version4 _parse_ver4_tuple(std::string_view text) {
  try {
    return parse_version<4>(text);
  } catch (...) {
    return {};
  }
}

Version3 _parse_ver_simple(std::string_view text) {
  try {
    return parse_version<3>(text);
  } catch (...) {
    return {};
  }
}

std::string _release_api_base() {
  const char* env = std::getenv(RELEASE_API_BASE_ENV);
  std::string base = env ? utils::trim(env) : std::string();
  if (base.empty()) base = DEFAULT_RELEASE_API_BASE;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string _release_list_url() {
  return _release_api_base() + "/repos/" + RELEASE_OWNER + "/" + RELEASE_REPOSITORY + "/releases";
}

std::string _latest_release_url() {
  return _release_list_url() + "/latest";
}

}  // namespace velloq::version
