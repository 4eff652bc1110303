// Regular expressions over test output. <regex> costs each file that instantiates it
// many seconds of compiling, so the tests reach it only through these functions.
#pragma once

#include <string>
#include <vector>

namespace mb2::text {

// Whether the whole text matches the pattern (ECMAScript syntax).
bool matchesWhole(const std::string& text, const std::string& pattern);

// Whether some part of the text matches the pattern.
bool containsMatch(const std::string& text, const std::string& pattern);

// Every match in the text, left to right, each as its groups: [0] is the whole match.
std::vector<std::vector<std::string>> allMatches(const std::string& text,
                                                 const std::string& pattern);

}  // namespace mb2::text
