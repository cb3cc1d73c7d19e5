#include "addons/style_index/text.h"

#include <QString>

namespace addons::style_index {

namespace {

// The byte length of the UTF-8 sequence that starts with `lead`; a stray byte counts as one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

}  // namespace

std::string first_chars(std::string_view utf8, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < n && at < utf8.size(); ++count) {
    std::size_t len = sequence_length(static_cast<unsigned char>(utf8[at]));
    // A sequence cut short or broken counts as one character per byte, as the length does.
    for (std::size_t k = 1; k < len; ++k)
      if (at + k >= utf8.size() || (static_cast<unsigned char>(utf8[at + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    at += len;
  }
  return std::string(utf8.substr(0, at));
}

std::string to_lower(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))
      .toLower()
      .toStdString();
}

std::string to_upper(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()))
      .toUpper()
      .toStdString();
}

}  // namespace addons::style_index
