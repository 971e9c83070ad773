/*
 * Each entry point ends in RunInChild, which forks, runs the body in the child and carries its
 * string back over a pipe. The other two wrap the body in a lambda that first changes the child's
 * user or mounts, so those changes end with the child. Setup failures travel as bracketed strings
 * in place of the body's text, so a test that compares the result shows the reason.
 */
#include "tests/robustness/fault_env.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace robustness {
namespace {

constexpr uid_t kNobody = 65534;

bool WriteProcFile(const char* name, const std::string& text) {
  const int fd = open(name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// A private mount namespace for this process: as root directly, otherwise inside a new user
// namespace in which this user is root.
std::string EnterOwnMountNamespace() {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  } else {
    // Read before unshare: in the new user namespace the ids are unmapped until the maps below are
    // written.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("needs root or user namespaces: ") + std::strerror(errno);
    }
    // An unprivileged process may write gid_map only after setgroups is denied, so this comes
    // first.
    WriteProcFile("/proc/self/setgroups", "deny");
    // For uid 1000 the text is "0 1000 1": id 0 inside stands for 1000 outside, for a range of one
    // id.
    if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "cannot map the user into its namespace";
    }
  }
  // Mounts made here must not reach the parent's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mount --make-rprivate: ") + std::strerror(errno);
  }
  return "";
}

}  // namespace

std::string RunInChild(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "<pipe failed>";
  // Output still buffered at the fork would exist in both processes and could appear twice.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return "<fork failed>";
  if (child == 0) {
    close(pipe_fds[0]);
    const std::string text = body();
    const bool sent =
        write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // _exit skips the exit handlers and static destructors inherited from the parent. A short
    // write gives 3, which the parent reports as "<child died with exit code 3>".
    _exit(sent ? 0 : 3);
  }
  // While the parent held this end open, the read loop would never see end of file.
  close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, since a child whose text exceeds the pipe's capacity
  // blocks in write until someone reads.
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return "<child died by signal " + std::to_string(WTERMSIG(status)) + ">";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "<child died with exit code " + std::to_string(WEXITSTATUS(status)) + ">";
  }
  return text;
}

std::string RunUnprivileged(const std::function<std::string()>& body) {
  chmod(".", 0777);
  return RunInChild([&]() -> std::string {
    if (geteuid() == 0) {
      // The user is changed last, because giving up root also gives up the right to change groups.
      if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
        return std::string("<cannot become nobody: ") + std::strerror(errno) + ">";
      }
    }
    return body();
  });
}

std::string RunOnSmallFileSystem(size_t bytes, const std::function<std::string()>& body) {
  const std::string here = std::filesystem::current_path().string();
  return RunInChild([&]() -> std::string {
    const std::string entered = EnterOwnMountNamespace();
    if (!entered.empty()) return "<no small file system: " + entered + ">";
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (mount("tmpfs", here.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string("<no small file system: mount: ") + std::strerror(errno) + ">";
    }
    // The old directory is still the working one until it is entered again.
    if (chdir(here.c_str()) != 0) return "<cannot enter the small file system>";
    return body();
  });
}

}  // namespace robustness
