#include "app/main_menu.h"

#include "app/app_state.h"
#include "app/port_params.h"
#include "app/scale_commands.h"
#include "app/shared_folder_check.h"
#include "console/console.h"
#include "platform/file_name.h"

namespace app {

namespace {

// Each text is exactly 76 characters with the dash in column 23, highlighted or not.
constexpr bool AllPromptsAre76Long() {
  for (const MenuItem& item : kMainMenu) {
    if (item.text.size() != 76 || item.text[21] != '-') return false;
  }
  return true;
}

void RunMenuLoop(AppState& state) {
  for (;;) {
    // Drawn afresh on every pass: the operations may have cleared or overwritten these rows.
    for (const MenuItem& item : kMainMenu) console::AddPrompt(item.row, item.column, item.text);
    console::MenuChoice(state.WYBOR);
    switch (state.WYBOR) {
      case 1:
        PARAMETR_NCOM();
        WAGA_INIT(state.NCOM);
        state.BYL_INIT = true;
        console::WaitKey(2.0);
        break;
      case 2:
        WAGA_READ(state.NCOM);
        break;
      case 3:
        WAGA_TARA(state.NCOM);
        break;
      case 4:
        WAGA_ZERO(state.NCOM);
        break;
      default:
        return;
    }
  }
}

}  // namespace

static_assert(AllPromptsAre76Long());

void MAIN() {
  platform::EnableFileNameRule();

  console::SetColor("");
  console::ClearScreen();
  console::SetCursorPos(0, 0);
  console::DiscardFields();

  AppState& state = State();
  state.BYL_INIT = false;
  state.NCOM = 1;
  state.PREDKOSC = 9600;
  state.STACJA = 1;
  RegisterScaleExitStep();  // closes logical port 2 when the process ends
  WarnIfLocksStayLocal();

  INIT_PAR();  // whatever it reports, the run goes on
  state.WYBOR = 1;

  RunMenuLoop(state);

  if (state.BYL_INIT) {
    WAGA_CLOSE(state.NCOM);
  }
  INIT_PAR();
  console::SetColor("");
}

}  // namespace app
