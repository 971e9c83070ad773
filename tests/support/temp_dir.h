// A fresh temporary directory that is the working directory for the life of the object: the
// program works in its working directory, so every test gets its own.
#pragma once

#include <string>

namespace testing_support {

class ScopedWorkDir {
 public:
  ScopedWorkDir();
  ~ScopedWorkDir();
  ScopedWorkDir(const ScopedWorkDir&) = delete;
  ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

// The build directory (build/scaletest, build/scalesim) and the source directory.
std::string BuildDir();
std::string SourceDir();

}  // namespace testing_support
