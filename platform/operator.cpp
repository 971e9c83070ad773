#include "platform/operator.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/process_state.h"

namespace platform {
namespace {

struct InstalledOperator {
  Operator* installed = nullptr;  // not owned
};
const StatePiece<InstalledOperator> kOperator(StateLayer::kPlatform);

Operator*& Installed() { return kOperator.Get().installed; }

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
