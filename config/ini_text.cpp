/*
 * Turns INI bytes into a list of entries and back again, without state between calls. ParseIni
 * cuts the bytes into lines and gives each to ParseLine, which files it in the top list or in the
 * section the latest header opened. FormatIni walks that list in order, and IniTextToNumber works
 * on a single value.
 */
#include "config/ini_text.h"

#include <charconv>

#include "platform/ascii.h"

namespace config {
namespace {

// section points into top and is stale once top grows. After the first header, top grows only by
// another header, which resets the pointer at once.
void ParseLine(std::string_view line, std::vector<IniEntry>& top, IniEntry*& section) {
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  std::vector<IniEntry>& current = section != nullptr ? section->entries : top;
  if (line[0] == '[') {
    IniEntry header;
    header.kind = IniEntry::Kind::kSection;
    // "[ab]x" gives "ab" and drops the x; "[ab" without a bracket gives the whole rest.
    const size_t close = line.find(']', 1);
    header.name =
        std::string(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
    top.push_back(std::move(header));
    section = &top.back();
  } else if (line[0] == ';') {
    IniEntry comment;
    comment.kind = IniEntry::Kind::kComment;
    comment.name = std::string(line);
    current.push_back(std::move(comment));
  } else {
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      // A line without "=" becomes a key with an empty value, so "abc" is written back as "abc=".
      current.push_back(MakeKey(line, ""));
    } else {
      current.push_back(MakeKey(line.substr(0, equals), line.substr(equals + 1)));
    }
  }
}

void AppendLine(std::string& out, const IniEntry& entry) {
  if (entry.kind == IniEntry::Kind::kComment) {
    out += entry.name;
  } else {
    out += entry.name;
    out += '=';
    out += entry.value;
  }
  out += "\r\n";
}

}  // namespace

IniEntry MakeKey(std::string_view name, std::string_view value) {
  IniEntry entry;
  entry.kind = IniEntry::Kind::kKey;
  entry.name = std::string(name);
  entry.value = std::string(value);
  return entry;
}

std::vector<IniEntry> ParseIni(std::string_view bytes) {
  std::vector<IniEntry> top;
  IniEntry* section = nullptr;
  // A file without any CR comes from a system that ends lines with LF alone.
  const bool lf_lines = bytes.find('\r') == std::string_view::npos;
  const char line_end = lf_lines ? '\n' : '\r';
  std::string line;
  for (char c : bytes) {
    if (c == line_end) {
      ParseLine(line, top, section);
      line.clear();
    } else if (c != '\n') {
      line += c;
    }
  }
  // The last line may lack a line end; if it had one, line is empty here and gets skipped.
  ParseLine(line, top, section);
  return top;
}

std::string FormatIni(const std::vector<IniEntry>& contents) {
  std::string out;
  for (const IniEntry& entry : contents) {
    if (entry.kind != IniEntry::Kind::kSection) {
      AppendLine(out, entry);
      continue;
    }
    out += '[';
    out += entry.name;
    out += "]\r\n";
    for (const IniEntry& line : entry.entries) AppendLine(out, line);
    // ParseLine skips blank lines, so these do not pile up over repeated saves.
    out += "\r\n";
  }
  return out;
}

double IniTextToNumber(std::string_view text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string_view::npos) return 0;
  bool negative = false;
  // Either sign is stepped over, but only "-" sets negative.
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  std::string digits;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (platform::ascii::IsDigit(c)) {
      digits += c;
    } else if (c == '.' && !point) {
      point = true;
      digits += c;
    } else {
      break;
    }
  }
  if (digits.find_first_of("0123456789") == std::string::npos) return 0;
  if (digits.front() == '.') digits.insert(digits.begin(), '0');
  if (digits.back() == '.') digits.pop_back();
  // "-12.5kg" arrives here as "12.5" and returns -12.5.
  double value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return negative ? -value : value;
}

}  // namespace config
