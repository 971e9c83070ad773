// The parts of mount_table.h that need no system call: the mountinfo format and the choice of the
// mount that holds a folder. The test build also takes a test's table in place of the system's.
#include "platform/mount_table.h"

#include <algorithm>
#include <utility>

#ifdef SCALETEST_TEST_SEAMS
#include "platform/process_state.h"
#include "platform/testing/hooks.h"
#endif

namespace platform {
namespace {

#ifdef SCALETEST_TEST_SEAMS
const StatePiece<std::optional<std::string>> kTableForTests(StateLayer::kPlatform);

std::optional<std::string>& TableForTests() { return kTableForTests.Get(); }

std::optional<std::string> MountTable() {
  return TableForTests().has_value() ? TableForTests() : SystemMountTable();
}
#else
std::optional<std::string> MountTable() { return SystemMountTable(); }
#endif

std::vector<std::string_view> SplitOn(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The table writes a blank, tab, line end or backslash in a path as "\" and three octal digits.
std::string Unescape(std::string_view field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// One line: ID, parent ID, major:minor, root, mount point, mount options, optional fields ended
// by "-", then type, source and the file system's options.
std::optional<MountEntry> ParseLine(std::string_view line) {
  const std::vector<std::string_view> fields = SplitOn(line, ' ');
  if (fields.size() < 7) return std::nullopt;
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (dash + 2 >= fields.size()) return std::nullopt;
  MountEntry entry;
  entry.device = std::string(fields[2]);
  entry.mount_point = Unescape(fields[4]);
  if (entry.mount_point.empty() || entry.mount_point[0] != '/') return std::nullopt;
  entry.type = Unescape(fields[dash + 1]);
  entry.source = Unescape(fields[dash + 2]);
  for (std::string_view option : SplitOn(fields[5], ',')) entry.options.emplace_back(option);
  if (dash + 3 < fields.size()) {
    for (std::string_view option : SplitOn(fields[dash + 3], ',')) {
      entry.options.push_back(Unescape(option));
    }
  }
  return entry;
}

// True when the mount point is the folder or one of its parents, by whole path components.
bool Holds(std::string_view mount_point, std::string_view folder) {
  if (mount_point == "/") return !folder.empty() && folder[0] == '/';
  while (mount_point.size() > 1 && mount_point.back() == '/') mount_point.remove_suffix(1);
  if (folder.substr(0, mount_point.size()) != mount_point) return false;
  return folder.size() == mount_point.size() || folder[mount_point.size()] == '/';
}

}  // namespace

bool MountEntry::HasOption(std::string_view option) const {
  for (const std::string& own : options) {
    if (own == option) return true;
  }
  return false;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> entries;
  for (std::string_view line : SplitOn(text, '\n')) {
    if (std::optional<MountEntry> entry = ParseLine(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::optional<MountEntry> FindMount(const std::vector<MountEntry>& mounts, std::string_view folder,
                                    const std::optional<std::string>& device) {
  const bool by_device =
      device && std::any_of(mounts.begin(), mounts.end(),
                            [&](const MountEntry& entry) { return entry.device == *device; });
  const MountEntry* best = nullptr;
  const MountEntry* last_of_device = nullptr;
  for (const MountEntry& entry : mounts) {
    if (by_device && entry.device != *device) continue;
    last_of_device = &entry;
    if (!Holds(entry.mount_point, folder)) continue;
    // Equal length: the same mount point, and the later mount covers the earlier one.
    if (best == nullptr || entry.mount_point.size() >= best->mount_point.size()) best = &entry;
  }
  if (best == nullptr && by_device) best = last_of_device;
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::optional<MountEntry> MountOfFolder(std::string_view folder) {
  const std::optional<std::string> table = MountTable();
  if (!table) return std::nullopt;
  return FindMount(ParseMountInfo(*table), ResolvedFolder(folder), FolderDevice(folder));
}

#ifdef SCALETEST_TEST_SEAMS
void SetMountTableForTests(std::optional<std::string> mountinfo_text) {
  TableForTests() = std::move(mountinfo_text);
}
#endif

}  // namespace platform
