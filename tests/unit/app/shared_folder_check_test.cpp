// The start-up warning about mounts that keep byte-range locks on this machine: one case per
// mount kind through the mount-table seam, the window it shows, and MAIN showing it once and
// going on.
#include "app/shared_folder_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/main_menu.h"
#include "app/one_shot.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/message_window.h"
#include "platform/clock.h"
#include "platform/mount_table.h"
#include "platform/testing/hooks.h"
#include "tests/support/fake_clock.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

// Keeps the message row of every screen it is asked to show.
class RecordingPresenter : public console::HeadlessPresenter {
 public:
  void Show(const console::Screen& screen) override {
    message_rows.push_back(screen.RowText(console::kMessageTextRow, 30, 43));
    HeadlessPresenter::Show(screen);
  }
  std::vector<std::string> message_rows;
};

class SharedFolderCheck : public ::testing::Test {
 protected:
  SharedFolderCheck() {
    platform::SetClock(&clock_);
    auto presenter = std::make_unique<RecordingPresenter>();
    keys_ = presenter.get();
    console::SetPresenter(std::move(presenter));
  }
  ~SharedFolderCheck() override {
    platform::SetMountTableForTests(std::nullopt);
    platform::SetClock(nullptr);
  }
  // A table in which the working directory is the mount point of the given line's tail, on the
  // folder's real device.
  void MountHereAs(const std::string& type_source_options) {
    platform::SetMountTableForTests("1 0 " + OtherDevice() +
                                    " / / rw,relatime - ext4 /dev/sda1 rw\n"
                                    "7 1 " +
                                    Device() + " / " + platform::ResolvedFolder(".") +
                                    " rw,relatime - " + type_source_options + "\n");
  }
  static std::string Device() { return platform::FolderDevice(".").value_or("?"); }
  static std::string OtherDevice() { return Device() == "0:1" ? "0:2" : "0:1"; }
  // How many times the warning came up: runs of shown screens with it in the message row.
  int WarningsShown() const {
    int shown = 0;
    bool on = false;
    for (const std::string& row : keys_->message_rows) {
      const bool now = row.find(kLocalLocksWarning) != std::string::npos;
      if (now && !on) ++shown;
      on = now;
    }
    return shown;
  }

  testing_support::ProcessReset reset_;
  testing_support::ScopedWorkDir dir_;
  platform::FakeClock clock_{{2026, 3, 1, 10, 0, 0, 0}};
  RecordingPresenter* keys_ = nullptr;
};

TEST_F(SharedFolderCheck, WarnsForEveryMountThatKeepsLocksLocalAndOnlyForThose) {
  struct Case {
    const char* mount;  // type, source and the file system's options
    bool warned;
  };
  const Case cases[] = {
      {"ext4 /dev/sda1 rw", false},
      {"tmpfs tmpfs rw", false},
      {"cifs //srv/waga rw,vers=3.1.1,cache=strict,uid=0", false},
      {"cifs //srv/waga rw,vers=3.1.1,nobrl,uid=0", true},
      {"smb3 //srv/waga rw,nobrl", true},
      {"nfs4 srv:/waga rw,vers=4.2,local_lock=none", false},
      {"nfs srv:/waga rw,vers=3,local_lock=none", false},
      {"nfs srv:/waga rw,vers=3,local_lock=flock", false},
      {"nfs srv:/waga rw,vers=3,nolock,local_lock=all", true},
      {"nfs srv:/waga rw,vers=3,local_lock=posix", true},
      {"nfs4 srv:/waga rw,vers=4.1,local_lock=all", true},
      {"fuse.sshfs tech@srv:/waga rw,user_id=0,group_id=0", true},
      {"fuse /srv/waga rw,user_id=0,group_id=0,default_permissions", true},
      {"fuse.rclone remote:waga rw", true},
      {"fuseblk /dev/sdb1 rw,user_id=0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mount);
    MountHereAs(c.mount);
    keys_->message_rows.clear();
    if (c.warned) keys_->PushKey('k');
    EXPECT_EQ(WarnIfLocksStayLocal(), c.warned);
    EXPECT_EQ(WarningsShown(), c.warned ? 1 : 0);
    EXPECT_EQ(keys_->pending_keys(), 0u);
  }
}

TEST_F(SharedFolderCheck, OptionsOfTheMountItselfCountAsWell) {
  // "nobrl" given to the mount lands among the file system's options; seen in either place.
  platform::SetMountTableForTests(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "7 1 0:50 / " +
      platform::ResolvedFolder(".") + " rw,nobrl - cifs //srv/waga rw\n");
  keys_->PushKey('k');
  EXPECT_TRUE(WarnIfLocksStayLocal());
}

// A FUSE view mounted over the parent of the folder's tmpfs serves the folder: the table lists
// the hidden tmpfs at the folder's own path, the view at its parent.
TEST_F(SharedFolderCheck, AViewMountedOverTheFoldersParentIsTheOneThatCounts) {
  const std::string here = platform::ResolvedFolder(".");
  const std::string parent = here.substr(0, here.rfind('/'));
  struct Case {
    const char* hidden;  // what the table lists at the folder itself
    const char* view;    // what is mounted over its parent, on the folder's device
    bool warned;
  };
  const Case cases[] = {
      {"tmpfs tmpfs rw", "fuse.bindfs /data rw,user_id=0", true},
      {"cifs //srv/waga rw,nobrl", "ext4 /dev/sdb1 rw", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.view);
    platform::SetMountTableForTests("1 0 " + OtherDevice() + " / / rw - ext4 /dev/sda1 rw\n" +
                                    "2 1 " + OtherDevice() + " / " + here + " rw - " + c.hidden +
                                    "\n" + "3 1 " + Device() + " / " + parent + " rw - " + c.view +
                                    "\n");
    keys_->message_rows.clear();
    if (c.warned) keys_->PushKey('k');
    EXPECT_EQ(WarnIfLocksStayLocal(), c.warned);
    EXPECT_EQ(WarningsShown(), c.warned ? 1 : 0);
  }
}

// Without a screen the warning goes to standard error, as every window's text does there, and
// nothing waits.
TEST_F(SharedFolderCheck, WithoutAScreenTheWarningIsSaidOnStandardErrorAndNothingWaits) {
  MountHereAs("fuse.sshfs tech@srv:/waga rw");
  console::SetPresenter(std::make_unique<UnattendedPresenter>());
  testing::internal::CaptureStderr();
  EXPECT_TRUE(WarnIfLocksStayLocal(WarningWindow::kNotice));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "scaletest: " + std::string(kLocalLocksWarning) + "\n");
}

TEST_F(SharedFolderCheck, AnAlarmWindowThatWaitsForAKeyAndPutsTheScreenBack) {
  MountHereAs("fuse.sshfs tech@srv:/waga rw");
  console::WriteAt(17, 0, std::string(80, 'x'));
  const console::Screen before = console::GetScreen();
  keys_->PushKeyAfter(30000, 'k');
  ASSERT_TRUE(WarnIfLocksStayLocal());
  EXPECT_EQ(keys_->waited_ms(), 30000);  // no time limit of its own
  const console::Screen& window = keys_->last_shown();
  EXPECT_EQ(window.RowText(17, 31, 41), " Uwaga: blokady tylko na tym komputerze  ");
  EXPECT_EQ(window.At(17, 33).attr, (console::Attr{14, 0}));  // yellow on black
  EXPECT_EQ(window.At(15, 30).attr, (console::Attr{15, 4}));  // in a red frame
  EXPECT_EQ(console::GetScreen().RowText(17), before.RowText(17));
  EXPECT_LE(kLocalLocksWarning.size(), 41u);  // inside the frame
}

TEST_F(SharedFolderCheck, MainWarnsOnceAtStartAndGoesOnToTheMenu) {
  MountHereAs("cifs //srv/waga rw,nobrl");
  keys_->PushKey('k');
  keys_->PushKey(console::key::kEsc);
  MAIN();
  EXPECT_EQ(WarningsShown(), 1);
  EXPECT_EQ(keys_->pending_keys(), 0u);
  EXPECT_EQ(console::GetScreen().RowText(4, 2, 12), "1. Wybor COM");  // the menu came after it
}

}  // namespace
}  // namespace app
