// Small file helpers for tests that work with the file-name rule on, as the program does from its
// first instruction.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// Switches the file-name rule on before the first test of the binary runs.
void EnableFileNameRuleForAllTests();

// The test's own view of the disk, past the program's file layer: writes the whole file under
// exactly that path (a failure fails the test); reads it back, or "<missing>" when it cannot be
// opened (so a missing file never passes for an empty one).
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// The names in the working directory, sorted: what a test expects a folder to hold.
std::vector<std::string> NamesHere();

}  // namespace testing_support
