#include "tests/support/process_state.h"

#include <memory>

#include "app/release_steps.h"
#include "console/console.h"
#include "console/console_operator.h"
#include "platform/operator.h"
#include "platform/process_state.h"
#include "platform/testing/hooks.h"
#include "tests/support/headless_presenter.h"

namespace testing_support {
namespace {

// What a test process holds instead of main's locals: the owner and the console operator.
struct TestProcess {
  // The operator outlives the owner that points at it.
  console::ConsoleOperator console_operator;
  std::unique_ptr<platform::ProcessState> state;
};

TestProcess& Process() {
  static TestProcess process;
  return process;
}

}  // namespace

void ResetProcessStateForTests() {
  TestProcess& process = Process();
  process.state.reset();
  process.console_operator = console::ConsoleOperator();
  process.state = std::make_unique<platform::ProcessState>();
  app::RegisterReleaseSteps();
  console::SetPresenter(std::make_unique<console::HeadlessPresenter>());
  // The library asks the console operator, as in the program; a test may install its own.
  platform::SetOperator(&process.console_operator);
}

void ResetSerialLink() { platform::RenewStateLayer(platform::StateLayer::kSerialLink); }

console::HeadlessPresenter* ResetConsole() {
  platform::RenewStateLayer(platform::StateLayer::kConsole);
  auto presenter = std::make_unique<console::HeadlessPresenter>();
  console::HeadlessPresenter* keys = presenter.get();
  console::SetPresenter(std::move(presenter));
  return keys;
}

void ResetLifecycle() {
  platform::RenewStateLayer(platform::StateLayer::kLifecycle);
  app::RegisterReleaseSteps();
}

}  // namespace testing_support
