#include "tests/support/process_state.h"

#include <memory>

#include "app/app_state.h"
#include "app/scale_commands.h"
#include "config/config_store.h"
#include "console/console.h"
#include "console/console_operator.h"
#include "console/headless_presenter.h"
#include "platform/call_frames.h"
#include "platform/clock.h"
#include "platform/lifecycle.h"
#include "platform/operator.h"
#include "platform/socket.h"
#include "platform/wait_hook.h"
#include "seriallink/port_facade.h"
#include "seriallink/serial_driver.h"
#include "seriallink/tunnel.h"
#include "tables/error_handler.h"
#include "tables/tables.h"

namespace testing_support {

void ResetProcessStateForTests() {
  // Upper layers first: closing ports and tables may still use the console and the clock.
  app::State() = app::AppState();
  app::ResetReplyWindowForTests();
  seriallink::ResetPortFacadeForTests();
  seriallink::ResetSerialDriverForTests();
  seriallink::ResetTunnelForTests();
  while (platform::SocketStartCount() > 0) platform::ReleaseSockets();
  config::ResetConfigStoreForTests();
  // A table a test left broken must not open an error dialog nobody answers.
  tables::SetErrorHandler([](const tables::ErrorRecord&) { return tables::ErrorAnswer::kDefault; });
  tables::CloseAllTables();
  tables::SetNetError(false);
  tables::SetErrorHandler(nullptr);
  console::ResetConsoleForTests();
  platform::ResetLifecycleForTests();
  console::SetPresenter(std::make_unique<console::HeadlessPresenter>());
  // The library asks the console operator, as in the program; a test may install its own.
  static console::ConsoleOperator console_operator;
  console_operator = console::ConsoleOperator();
  platform::SetOperator(&console_operator);
  platform::SetBeforeWaitHook(nullptr);
  platform::ResetCallFramesForTests();
  platform::SetClock(nullptr);
}

}  // namespace testing_support
