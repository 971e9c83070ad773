/*
 * Hands each caller the same AppState, held as a process-state piece.
 */
#include "app/app_state.h"

#include "platform/process_state.h"

namespace app {

namespace {
const platform::StatePiece<AppState> kState(platform::StateLayer::kApp);
}  // namespace

AppState& State() { return kState.Get(); }

}  // namespace app
