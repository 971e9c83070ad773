// Small file helpers for tests that work with the file-name rule on, as the program does from its
// first instruction.
#pragma once

#include <string>

namespace testing_support {

// Switches the file-name rule on before the first test of the binary runs.
void EnableFileNameRuleForAllTests();

// Writes the whole file (a failure fails the test); reads it back, or "<missing>".
void WriteFile(const std::string& name, const std::string& bytes);
std::string ReadFile(const std::string& name);

}  // namespace testing_support
