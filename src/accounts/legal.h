#pragma once
// The legal documents (Terms of Service, Privacy Policy): fetched live from the product web site,
// else read from the offline copies shipped in velloq/ui/legal_fallback/; turned into plain text
// for display and given a content version, so that a later change of the live text can ask for
// acceptance again.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace accounts::legal {

using json = nlohmann::ordered_json;

// The web site serving /terms and /privacy when the setting `legal_site_url` is not set.
inline constexpr std::string_view DEFAULT_LEGAL_SITE_URL = "https://quorlan.app";

// {source: "live"|"offline", version, html} for "terms" or "privacy". Blocking (network and
// disk): run it on a worker.
json _load_legal_document(std::string_view key);
// The markup's legal text as plain text: headings and paragraphs as lines with an empty line
// between them, list items starting "* ", icons, badges and scripts left out.
std::string _legal_html_to_text(std::string_view markup);
// The content version: the offline copy's version, a version meta tag, an effective or
// last-updated date, else "content:" and 16 hex digits of the text's SHA-256.
std::string _legal_content_version(std::string_view markup, std::string_view source = "",
                                   std::string_view fallback_version = "");
// The offline copies' manifest, or an empty object.
json _legal_fallback_manifest();
// The product web site's origin: the setting `legal_site_url` (trimmed, without trailing
// slashes), else DEFAULT_LEGAL_SITE_URL.
std::string product_site_url();
// The live page of "terms" or "privacy" on the product web site (product_site_url()): the
// address the documents are fetched from and the terms prompt's links open.
std::string legal_page_url(std::string_view key);
// Stores what the account accepted (per document: the source and the version) and saves.
void _record_onboarding_legal_acceptance(std::string_view key, std::string_view source,
                                         std::string_view version);

// A fetched live page: its status and body.
struct LivePage {
  long status = 0;
  std::string body;
};
// Fetches one live page; nothing when the request failed.
using LiveFetch = std::function<std::optional<LivePage>(const std::string& url)>;

namespace testing {
// Replaces how live pages are fetched (an empty function restores the program's own).
void set_live_fetch(LiveFetch fetch);
}  // namespace testing

}  // namespace accounts::legal
