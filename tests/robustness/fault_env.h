// Ways to make the machine misbehave for one test, each inside a forked child so that nothing
// leaks into the test process: a child that runs as an ordinary user (root ignores file
// permissions, and the tests run as root in CI), and a child whose working directory is a small
// file system that fills up for real (a tmpfs mounted in the child's own mount namespace, which
// vanishes with the child).
//
// The child's body returns a text that describes what it saw; the parent compares that text. A
// child that dies instead gives "<child died ...>".
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace robustness {

// Runs the body in a child as the user and group "nobody" (65534) when this process is root,
// unchanged otherwise. The working directory is made usable by everyone first.
std::string RunUnprivileged(const std::function<std::string()>& body);

// Runs the body in a child whose working directory is a fresh tmpfs of `bytes` bytes. Needs root
// or unprivileged user namespaces; when neither is there, the result says so.
std::string RunOnSmallFileSystem(size_t bytes, const std::function<std::string()>& body);

// Runs the body in a child and returns its text (the building block of the two above).
std::string RunInChild(const std::function<std::string()>& body);

}  // namespace robustness
