/*
 * Reads CR LF lines, appends the non-blank lines of one text file to another, formats small
 * numbers at a fixed width and looks for files by name or wildcard. AppendTextFile opens the
 * target and hands it to AppendLinesTo, which takes its lines from ReadCrLfLine. Those two share a
 * convention: a file position of 0 after a read means that no complete line was found. FileExists
 * strips spaces and tries two spellings through RegularFileExists, which lists a directory only
 * when the last part of the path holds a wildcard.
 */
#include "tables/text_helpers.h"

#include <algorithm>
#include <string>

#include "platform/ascii.h"
#include "platform/file_name.h"

namespace tables {
namespace {

// Names this long or longer count as missing without a look at the disk; 254 characters is the
// longest looked up.
constexpr size_t kNeverExistsLength = 255;

// Right-aligns the number in `width` columns, or fills them with asterisks when it does not fit.
std::string FormatRight(int64_t n, size_t width) {
  // A minus sign takes a column too: in width 3, -5 becomes " -5" and 1000 becomes "***".
  std::string digits = std::to_string(n);
  if (digits.size() > width) return std::string(width, '*');
  return std::string(width - digits.size(), ' ') + digits;
}

// "*" matches any run of characters, "?" exactly one; everything else matches itself, without
// regard to letter case where the file system ignores it.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  const bool ignore_case = platform::FileNamesIgnoreCase();
  const auto same = [ignore_case](char a, char b) {
    return a == b || (ignore_case && platform::ascii::ToLower(a) == platform::ascii::ToLower(b));
  };
  size_t p = 0, n = 0;
  // Position of the latest "*" and the name index where its run currently ends. On a mismatch the
  // run grows by one character and matching restarts after the star. With "a*bc" and "abbc", "c"
  // fails against the second "b", so the star takes the first "b" and the rest fits.
  size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool RegularFileExists(std::string_view name) {
  if (name.empty() || name.size() >= kNeverExistsLength) return false;
  // Split the name as the file system will see it: the rule applied, "\" turned into "/".
  const std::string host = platform::HostPath(name);
  const size_t slash = host.rfind('/');
  const std::string file_part = slash == std::string::npos ? host : host.substr(slash + 1);
  if (file_part.find_first_of("*?") == std::string::npos) return platform::IsRegularFile(name);
  std::string directory;
  // A slash at index 0 is kept as "/", since cutting it off would leave the empty directory that
  // stands for a bare name.
  if (slash != std::string::npos) directory = slash == 0 ? "/" : host.substr(0, slash);
  for (const std::string& entry : platform::ListDirectory(directory)) {
    if (!WildcardMatch(file_part, entry)) continue;
    const std::string path = directory.empty()  ? entry
                             : directory == "/" ? "/" + entry
                                                : directory + "/" + entry;
    // A match that is no regular file, such as a directory, does not end the search.
    if (platform::IsRegularFile(path)) return true;
  }
  return false;
}

}  // namespace

// Reads one block of kLongestLine bytes from the current position and cuts it at the first CR LF,
// which must lie wholly inside the block. From position 10, "AB" with its CR LF returns "AB" and
// leaves the position at 14.
std::string ReadCrLfLine(platform::File& file) {
  std::string buffer(kLongestLine, ' ');
  const int64_t start = file.Position();
  const int64_t got = start < 0 ? -1 : file.ReadAt(buffer.data(), buffer.size(), start);
  const size_t cr = got < 0 ? std::string::npos : buffer.find("\r\n");
  if (cr == std::string::npos) {
    // An empty line also returns "", but moves the position on by 2; going back to 0 is what marks
    // a failure.
    file.Seek(0);
    return "";
  }
  file.Seek(start + static_cast<int64_t>(cr) + 2);
  buffer.resize(cr);
  return buffer;
}

void AppendTextFile(std::string_view target, std::string_view source, std::optional<int> cap) {
  platform::OpenFlags write_only;
  write_only.read = false;
  write_only.write = true;
  platform::File out = platform::File::Open(target, write_only);
  if (!out.valid()) return;
  AppendLinesTo(out, source, cap);
}

// False means a failed write, and lines written before it stay in the target. A source that cannot
// be opened counts as nothing to copy.
bool AppendLinesTo(platform::File& target, std::string_view source, std::optional<int> cap) {
  platform::File in = platform::File::Open(source, platform::OpenFlags{});
  if (!in.valid()) return true;
  const int64_t size = in.SeekEnd();
  in.Seek(0);
  int copied = 0;
  while (in.Position() != size) {
    std::string line = ReadCrLfLine(in);
    // An unterminated last line sends the position back to 0. Without this stop the loop would
    // copy the source again from its start.
    if (in.Position() == 0) break;
    // Blank lines are dropped and do not count towards the cap.
    if (platform::ascii::IsBlankText(line)) continue;
    line += "\r\n";
    target.SeekEnd();
    if (target.Write(line.data(), line.size()) < 0) return false;
    ++copied;
    if (cap && copied >= *cap) break;
  }
  return true;
}

std::string TwoDigits(int64_t n) {
  if (n == 0 || n > 99) return "00";
  std::string text = FormatRight(n, 2);
  // 7 arrives as " 7" and leaves as "07".
  if (text[0] == ' ') text = "0" + FormatRight(n, 1);
  return text;
}

std::string ThreeDigits(int64_t n) {
  std::string text = FormatRight(n, 3);
  // 42 becomes "042", while 1000 stays "***" because only spaces are replaced.
  std::replace(text.begin(), text.end(), ' ', '0');
  return text;
}

std::string WithoutSpaces(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != ' ') result += c;
  }
  return result;
}

bool FileExists(std::string_view name) {
  const std::string bare = WithoutSpaces(name);
  // The whole path changes case, directories included, and lower case is tried only when upper
  // case finds nothing.
  return RegularFileExists(platform::ascii::UpperCase(bare)) ||
         RegularFileExists(platform::ascii::LowerCase(bare));
}

}  // namespace tables
