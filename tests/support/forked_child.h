// A forked child for lock tests: it runs a function and reports a text back through a pipe, and
// the two sides can wait for each other at agreed points. Fork before the parent opens any table,
// so the child shares no open file (and no lock) with it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace testing_support {

class ForkedChild {
 public:
  // The body gets the child's side; its text result is sent to the parent when it returns.
  explicit ForkedChild(const std::function<std::string(ForkedChild&)>& body) {
    int to_parent[2];
    int to_child[2];
    if (pipe(to_parent) != 0 || pipe(to_child) != 0) return;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      close(to_parent[0]);
      close(to_child[1]);
      write_fd_ = to_parent[1];
      read_fd_ = to_child[0];
      const std::string result = "=" + body(*this);
      Send(result);
      _exit(0);
    }
    close(to_parent[1]);
    close(to_child[0]);
    read_fd_ = to_parent[0];
    write_fd_ = to_child[1];
  }

  ~ForkedChild() {
    close(write_fd_);  // a child still waiting for a signal sees the end and goes on
    Join();
    close(read_fd_);
  }

  bool started() const { return pid_ > 0; }

  // Either side: tell the other one to go on, or wait until it says so (false when it is gone).
  void Signal() { Send("!"); }
  bool Wait() {
    char c = 0;
    return read(read_fd_, &c, 1) == 1 && c == '!';
  }

  // Parent: waits for the child's end and returns its result text ("" when it died).
  std::string Result() {
    if (!result_.empty() || pid_ <= 0) return result_;
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(read_fd_, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    Join();
    const size_t start = text.find('=');
    result_ = start == std::string::npos ? "<child died>" : text.substr(start + 1);
    return result_;
  }

 private:
  void Send(const std::string& text) {
    if (write(write_fd_, text.data(), text.size()) < 0) _exit(3);
  }
  void Join() {
    if (pid_ > 0 && !joined_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      joined_ = true;
    }
  }

  pid_t pid_ = -1;
  int read_fd_ = -1;
  int write_fd_ = -1;
  bool joined_ = false;
  std::string result_;
};

}  // namespace testing_support
