/*
 * Wraps std::regex in plain string functions that compile the pattern on each call, so a malformed
 * pattern throws std::regex_error from there.
 */
#include "TextPattern.h"

#include <regex>

namespace mb2::text {

bool matchesWhole(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

bool containsMatch(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex(pattern));
}

std::vector<std::vector<std::string>> allMatches(const std::string& text,
                                                 const std::string& pattern) {
  // Named because the iterator keeps a pointer to it.
  const std::regex re(pattern);
  std::vector<std::vector<std::string>> matches;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    std::vector<std::string> groups;
    // A group that took no part gives an empty string, keeping indices aligned.
    for (const auto& group : *it) groups.push_back(group.str());
    matches.push_back(std::move(groups));
  }
  return matches;
}

}  // namespace mb2::text
