/*
 * Keeps one process-wide pointer to the operator in force, which SetOperator swaps and the other
 * two functions use, so an operator must be installed before either is called.
 */
#include "platform/operator.h"

#include <utility>

#include "platform/lifecycle.h"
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
  if (Installed() == nullptr) EndOnBrokenInvariant("no operator installed");
  return *Installed();
}

void StopProgram(int exit_code) {
  GetOperator().Stop(exit_code);
  // Reached only if Stop returns; ending here keeps the [[noreturn]] promise.
  EndOnBrokenInvariant("the operator did not end the program");
}

Operator* SetOperator(Operator* op) { return std::exchange(Installed(), op); }

}  // namespace platform
