#include "app/app_state.h"

namespace app {

AppState& State() {
  static AppState state;
  return state;
}

}  // namespace app
