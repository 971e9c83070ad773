/*
 * Turns a caller's file name into the path for the system: HostPath applies the rule, which a
 * process-wide atomic flag switches, then swaps separators even while the rule is off.
 */
#include "platform/file_name.h"

#include <algorithm>
#include <atomic>

#include "platform/ascii.h"

namespace platform {
namespace {

std::atomic<bool> rule_enabled{false};

}  // namespace

void EnableFileNameRule() { rule_enabled = true; }

bool FileNameRuleEnabled() { return rule_enabled; }

std::string ApplyFileNameRule(std::string_view name) {
  if (!rule_enabled) return std::string(name);
  // Blanks go from both ends only, so " A\B C " becomes "a\b c"; a name of nothing but blanks
  // leaves begin equal to end and gives an empty string.
  size_t begin = 0;
  size_t end = name.size();
  while (begin < end && ascii::IsSpace(name[begin])) ++begin;
  while (end > begin && ascii::IsSpace(name[end - 1])) --end;
  std::string result(name.substr(begin, end - begin));
  // Directory part and file part are both lower-cased, so the whole name is.
  std::transform(result.begin(), result.end(), result.begin(), ascii::ToLower<char>);
  return result;
}

std::string HostPath(std::string_view name) {
  std::string path = ApplyFileNameRule(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace platform
