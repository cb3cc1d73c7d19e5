// Builds one spell-check dictionary file from Debian's word lists and from Hunspell
// dictionaries expanded to their full word forms (so inflections are known words).
//
//   quorlan-dictgen OUT [--unmunch-exe PATH] [--hunspell DIC AFF]... [WORDLIST]...

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "velloq/dictionary.h"

namespace {

void add_line(std::vector<std::string>& words, std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
    line.pop_back();
  if (!line.empty()) words.push_back(std::move(line));
}

bool read_word_list(const std::string& path, std::vector<std::string>& words) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) add_line(words, std::move(line));
  return true;
}

// Every word form of a Hunspell dictionary, as its unmunch tool lists them.
bool read_expanded(const std::string& exe, const std::string& dic, const std::string& aff,
                   std::vector<std::string>& words) {
  const std::string command = "'" + exe + "' '" + dic + "' '" + aff + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return false;
  std::string line;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      add_line(words, std::move(line));
      line.clear();
    }
  }
  add_line(words, std::move(line));
  return ::pclose(pipe) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: quorlan-dictgen OUT [--unmunch-exe PATH] [--hunspell DIC AFF]... "
                 "[WORDLIST]...\n";
    return 2;
  }
  const std::string out = argv[1];
  std::string unmunch = "unmunch";
  std::vector<std::string> words;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--unmunch-exe" && i + 1 < argc) {
      unmunch = argv[++i];
    } else if (arg == "--hunspell" && i + 2 < argc) {
      const std::string dic = argv[++i];
      const std::string aff = argv[++i];
      if (!read_expanded(unmunch, dic, aff, words)) {
        std::cerr << "quorlan-dictgen: cannot expand " << dic << "\n";
        return 1;
      }
    } else if (!read_word_list(arg, words)) {
      std::cerr << "quorlan-dictgen: cannot read " << arg << "\n";
      return 1;
    }
  }
  try {
    const std::size_t count = velloq::dictionary::build_dictionary_file(words, out);
    std::cout << "quorlan-dictgen: " << out << ": " << count << " words\n";
  } catch (const std::exception& e) {
    std::cerr << "quorlan-dictgen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
