#include "platform/operator.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform {
namespace {

Operator*& Installed() {
  static Operator* installed = nullptr;
  return installed;
}

}  // namespace

Operator& GetOperator() {
  if (Installed() == nullptr) {
    std::fprintf(stderr, "scaletest: no operator installed\n");
    std::abort();
  }
  return *Installed();
}

void StopProgram(int exit_code) {
  GetOperator().Stop(exit_code);
  std::fprintf(stderr, "scaletest: the operator did not end the program\n");
  std::abort();
}

Operator* SetOperator(Operator* op) { return std::exchange(Installed(), op); }

}  // namespace platform
