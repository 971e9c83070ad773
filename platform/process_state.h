// The owner of the program's process-wide state. Every layer keeps what lives as long as the run
// (the console, the workareas, the port table, the clock in force ...) in a piece registered here
// at its point of definition, with its layer's order. `main` makes one ProcessState first thing;
// it builds every registered piece and, when it goes, destroys them upper layers first. A test
// resets the process by destroying the owner and making a new one, so no piece can be forgotten.
//
// A program that makes no owner of its own (the simulator, the benchmarks, the fuzz targets) gets
// one at its first use of a piece, kept until the process ends.
//
// State that a signal handler touches (the stop watch, the terminal mode, the lock waits' timers,
// the console events on Windows) stays out of the owner: a handler may run while an owner is
// being replaced. So does the file-name rule: once on, it stays on for the life of the process.
#pragma once

#include <memory>
#include <vector>

namespace platform {

// Layers' orders: lower layers are built first and destroyed last. The way out of the program
// (exit steps, release steps) is below everything, so that it is there while the rest goes.
enum class StateLayer : int {
  kLifecycle = 0,
  kPlatform,
  kConsole,
  kTables,
  kConfig,
  kSerialLink,
  kApp
};

class ProcessState {
 public:
  // Builds every registered piece and becomes the owner in force (the previous one, if any, is
  // put back when this one goes).
  ProcessState();
  ~ProcessState();
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  // The owner in force (made at first use when the program made none).
  static ProcessState& InForce();

  // The piece with the given registration index, built here if it was registered after the owner.
  void* Piece(int index);

 private:
  // The test build's way to start one layer again (platform/testing/hooks.h).
  friend struct LayerRenewal;

  struct Held {
    int layer = 0;
    void* piece = nullptr;
    void (*destroy)(void*) = nullptr;
  };
  void Build(int index);

  std::vector<Held> pieces_;
  std::vector<int> built_order_;
  ProcessState* previous_ = nullptr;
};

namespace process_state_detail {
int Register(StateLayer layer, void* (*make)(), void (*destroy)(void*));
void* PieceInForce(int index);
}  // namespace process_state_detail

// A layer's piece of state: declare one at namespace scope next to the type, then Get() it.
//   const platform::StatePiece<FacadeState> kFacade(platform::StateLayer::kSerialLink);
template <typename T>
class StatePiece {
 public:
  explicit StatePiece(StateLayer layer)
      : index_(process_state_detail::Register(
            layer, []() -> void* { return new T(); },
            [](void* piece) { delete static_cast<T*>(piece); })) {}
  T& Get() const { return *static_cast<T*>(process_state_detail::PieceInForce(index_)); }

 private:
  int index_;
};

}  // namespace platform
