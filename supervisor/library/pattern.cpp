/*
 * Matches text against a pattern, ignoring case, with '*' and '?' wildcards. PatternMatch strips a
 * leading '~' and inverts the result, and Match retries from the last star seen.
 */
#include "supervisor/library/pattern.h"

#include <cctype>

namespace {

bool Match(const char* p, const char* t) {
  // Iterative with one back-tracking point: linear in practice, never recursive.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*t) {
    if (*p == '*') {
      star = p++;
      resume = t;
    } else if (*p == '?' || (*p && std::tolower(static_cast<unsigned char>(*p)) == std::tolower(static_cast<unsigned char>(*t)))) {
      ++p;
      ++t;
    } else if (star) {
      p = star + 1;
      // On a mismatch after a star, the star absorbs one more text character.
      t = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

}  // namespace

bool PatternMatch(const char* pattern, const char* text) {
  if (*pattern == '~') return !Match(pattern + 1, text);
  return Match(pattern, text);
}
