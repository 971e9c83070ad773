// The mount table: lines as Linux writes them, the mount that holds a folder, and the seam that
// gives a table of a test's own to the lookup of a real folder.
#include "platform/mount_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/hooks.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::FindMount;
using platform::MountEntry;
using platform::ParseMountInfo;

class MountTable : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetMountTableForTests(std::nullopt); }
};

TEST_F(MountTable, ParsesLinesWithAndWithoutOptionalFieldsAndSkipsBrokenOnes) {
  const std::vector<MountEntry> mounts = ParseMountInfo(
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
      "not a mount line\n"
      "41 22 0:45 / /mnt/scale\\040data rw,nosuid - cifs //srv/waga\\040dane rw,vers=3.1.1,nobrl\n"
      "42 22 0:46 / /mnt/nfs rw master:3 propagate_from:2 - nfs4 srv:/export rw,local_lock=all\n"
      "43 22 0:47 / /mnt/broken rw - fuse.sshfs\n"
      "44 22 0:48 /sub /home/tech/remote rw,nodev - fuse.sshfs tech@srv:/data rw,user_id=0");
  ASSERT_EQ(mounts.size(), 4u);
  EXPECT_EQ(mounts[0].mount_point, "/");
  EXPECT_EQ(mounts[0].type, "ext4");
  EXPECT_EQ(mounts[1].mount_point, "/mnt/scale data");
  EXPECT_EQ(mounts[1].source, "//srv/waga dane");
  EXPECT_EQ(mounts[1].options,
            (std::vector<std::string>{"rw", "nosuid", "rw", "vers=3.1.1", "nobrl"}));
  EXPECT_TRUE(mounts[1].HasOption("nobrl"));
  EXPECT_FALSE(mounts[1].HasOption("nobr"));
  EXPECT_EQ(mounts[2].type, "nfs4");
  EXPECT_TRUE(mounts[2].HasOption("local_lock=all"));
  EXPECT_EQ(mounts[3].mount_point, "/home/tech/remote");
  EXPECT_EQ(mounts[3].type, "fuse.sshfs");
  EXPECT_EQ(mounts[3].source, "tech@srv:/data");
}

TEST_F(MountTable, TheFolderBelongsToItsDeepestMountAndToTheLastOfOneMountPoint) {
  const std::vector<MountEntry> mounts = ParseMountInfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 0:40 / /srv/share rw - cifs //a/first rw\n"
      "3 1 0:41 / /srv/share rw - cifs //a/second rw,nobrl\n"
      "4 1 0:42 / /srv/share/deep rw - nfs4 b:/deep rw\n"
      "5 1 0:43 / /srv/shared rw - fuse.sshfs c:/ rw\n"
      "6 1 0:44 / /srv/a\\040b rw - tmpfs tmpfs rw\n");
  struct Case {
    const char* folder;
    const char* source;  // of the mount that holds it; "" for none
  };
  const Case cases[] = {
      {"/srv/share", "//a/second"},  // mounted over: the later mount is the one seen
      {"/srv/share/tables", "//a/second"},
      {"/srv/share/deep", "b:/deep"},
      {"/srv/share/deep/x/y", "b:/deep"},
      {"/srv/shared", "c:/"},  // a longer name, not a folder inside /srv/share
      {"/srv/sharedx", "/dev/sda1"},
      {"/srv/shar", "/dev/sda1"},
      {"/srv/a b/c", "tmpfs"},
      {"/", "/dev/sda1"},
      {"relative/name", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::optional<MountEntry> mount = FindMount(mounts, c.folder);
    EXPECT_EQ(mount ? mount->source : "", c.source);
  }
  EXPECT_FALSE(FindMount({}, "/srv"));
}

// A mount over a parent hides the mounts below it (a FUSE view mounted over the parent of a
// tmpfs serves the tmpfs's folder from the view): the folder's device tells which entry serves it.
TEST_F(MountTable, TheFolderBelongsToTheMountOfItsDevice) {
  const std::vector<MountEntry> mounts = ParseMountInfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 0:30 / /srv/view/tables rw - tmpfs tmpfs rw\n"
      "3 1 0:50 / /srv/view rw - fuse.bindfs /data rw\n"
      "4 1 0:40 / /srv/share rw - cifs //a/share rw\n"
      "5 1 0:40 /sub /mnt/sub rw - cifs //a/share rw,nobrl\n"
      "6 1 0:60 / /srv/a rw - nfs4 b:/first rw\n"
      "7 1 0:60 / /srv/b rw - nfs4 b:/second rw\n");
  EXPECT_EQ(mounts[1].device, "0:30");
  struct Case {
    const char* folder;
    std::optional<std::string> device;
    const char* mount_point;  // of the mount chosen; "" for none
    const char* source;
  };
  const Case cases[] = {
      {"/srv/view/tables", "0:50", "/srv/view", "/data"},               // the view hides the tmpfs
      {"/srv/view/tables", std::nullopt, "/srv/view/tables", "tmpfs"},  // by the path alone
      {"/srv/view/tables", "0:30", "/srv/view/tables", "tmpfs"},
      {"/srv/view/tables/x", "0:50", "/srv/view", "/data"},
      {"/srv/share/sub/x", "0:40", "/srv/share", "//a/share"},  // one device, two mounts
      {"/mnt/sub/x", "0:40", "/mnt/sub", "//a/share"},
      // A device the table does not list (as a btrfs subvolume reports): by the path.
      {"/srv/view/tables", "0:99", "/srv/view/tables", "tmpfs"},
      // The device's entries lie off the folder's path: the last of them.
      {"/elsewhere", "0:60", "/srv/b", "b:/second"},
      {"relative/name", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " on " + c.device.value_or("no device"));
    const std::optional<MountEntry> mount = FindMount(mounts, c.folder, c.device);
    EXPECT_EQ(mount ? mount->mount_point : "", c.mount_point);
    EXPECT_EQ(mount ? mount->source : "", c.source);
  }
}

TEST_F(MountTable, TheSeamAnswersForTheRealWorkingDirectory) {
  testing_support::ScopedWorkDir dir;
  const std::string here = platform::ResolvedFolder(".");
  ASSERT_EQ(here.front(), '/');
  platform::SetMountTableForTests(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 0:40 / " +
      here + " rw - fuse.sshfs s:/t rw\n");
  std::optional<MountEntry> mount = platform::MountOfFolder(".");
  ASSERT_TRUE(mount);
  EXPECT_EQ(mount->type, "fuse.sshfs");
  mount = platform::MountOfFolder("..");
  ASSERT_TRUE(mount);
  EXPECT_EQ(mount->type, "ext4");
}

// The real folder's device picks the entry: here a FUSE view listed over the parent of the
// folder's own (hidden) tmpfs entry.
TEST_F(MountTable, TheSeamMatchesTheRealFoldersDevice) {
  testing_support::ScopedWorkDir dir;
  const std::string here = platform::ResolvedFolder(".");
  const std::optional<std::string> device = platform::FolderDevice(".");
  ASSERT_TRUE(device);
  ASSERT_NE(device->find(':'), std::string::npos) << *device;
  const std::string parent = here.substr(0, here.rfind('/'));
  ASSERT_FALSE(parent.empty());
  const std::string other = *device == "0:1" ? "0:2" : "0:1";
  platform::SetMountTableForTests("1 0 " + other + " / / rw - ext4 /dev/sda1 rw\n" + "2 1 " +
                                  other + " / " + here + " rw - tmpfs tmpfs rw\n" + "3 1 " +
                                  *device + " / " + parent + " rw - fuse.bindfs /data rw\n");
  const std::optional<MountEntry> mount = platform::MountOfFolder(".");
  ASSERT_TRUE(mount);
  EXPECT_EQ(mount->type, "fuse.bindfs");
  EXPECT_EQ(mount->mount_point, parent);
}

TEST_F(MountTable, TheSystemTableHoldsTheWorkingDirectory) {
  testing_support::ScopedWorkDir dir;
  const std::optional<MountEntry> mount = platform::MountOfFolder(".");
  ASSERT_TRUE(mount) << "no mount holds " << platform::ResolvedFolder(".");
  EXPECT_FALSE(mount->type.empty());
  EXPECT_EQ(platform::ResolvedFolder(".").rfind(mount->mount_point, 0), 0u);
}

}  // namespace
