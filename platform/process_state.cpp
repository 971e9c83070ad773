#include "platform/process_state.h"

#include <algorithm>
#include <utility>

#ifdef SCALETEST_TEST_SEAMS
#include "platform/testing/hooks.h"
#endif

namespace platform {
namespace {

struct PieceType {
  StateLayer layer;
  void* (*make)();
  void (*destroy)(void*);
};

// The registered types: filled before main by the pieces' definitions, read-only afterwards.
std::vector<PieceType>& Types() {
  static std::vector<PieceType> types;
  return types;
}

ProcessState* g_in_force = nullptr;

// The owner of a program that made none, made at its first use of a piece.
ProcessState& FallbackOwner() {
  static ProcessState* owner = new ProcessState();
  return *owner;
}

}  // namespace

namespace process_state_detail {

int Register(StateLayer layer, void* (*make)(), void (*destroy)(void*)) {
  Types().push_back({layer, make, destroy});
  return static_cast<int>(Types().size()) - 1;
}

void* PieceInForce(int index) { return ProcessState::InForce().Piece(index); }

}  // namespace process_state_detail

ProcessState::ProcessState() : previous_(std::exchange(g_in_force, this)) {
  pieces_.resize(Types().size());
  // Lower layers first; within a layer, in the order of registration.
  std::vector<int> order(Types().size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(),
                   [](int a, int b) { return Types()[a].layer < Types()[b].layer; });
  for (int index : order) Build(index);
}

ProcessState::~ProcessState() {
  // Upper layers first, and within a layer the last built first: closing ports and tables may still
  // use the console, the clock and the call frames below them. Each piece is taken out before it is
  // destroyed, so a destructor that reaches for a piece already gone gets a fresh one instead of
  // freed memory.
  std::vector<int> order(built_order_.rbegin(), built_order_.rend());
  std::stable_sort(order.begin(), order.end(),
                   [this](int a, int b) { return pieces_[a].layer > pieces_[b].layer; });
  for (int index : order) {
    Held held = std::exchange(pieces_[index], Held{});
    if (held.piece != nullptr) held.destroy(held.piece);
  }
  for (Held& held : pieces_) {
    if (held.piece != nullptr) held.destroy(std::exchange(held.piece, nullptr));
  }
  g_in_force = previous_;
}

ProcessState& ProcessState::InForce() {
  return g_in_force != nullptr ? *g_in_force : FallbackOwner();
}

void* ProcessState::Piece(int index) {
  if (static_cast<size_t>(index) >= pieces_.size()) pieces_.resize(index + 1);
  if (pieces_[index].piece == nullptr) Build(index);
  return pieces_[index].piece;
}

void ProcessState::Build(int index) {
  const PieceType& type = Types()[index];
  pieces_[index] = {static_cast<int>(type.layer), type.make(), type.destroy};
  built_order_.push_back(index);
}

#ifdef SCALETEST_TEST_SEAMS
// The test build's seam: destroys the pieces of one layer and builds them afresh, as a new owner
// would.
struct LayerRenewal {
  static void Renew(ProcessState& state, StateLayer layer) {
    std::vector<ProcessState::Held>& pieces = state.pieces_;
    if (pieces.size() < Types().size()) pieces.resize(Types().size());
    const int wanted = static_cast<int>(layer);
    // A copy: a destructor that reaches for a piece already gone builds it again (at the end).
    const std::vector<int> built(state.built_order_.rbegin(), state.built_order_.rend());
    for (int index : built) {
      if (pieces[index].layer != wanted || pieces[index].piece == nullptr) continue;
      ProcessState::Held gone = std::exchange(pieces[index], ProcessState::Held{});
      gone.destroy(gone.piece);
    }
    std::erase_if(state.built_order_,
                  [&pieces](int index) { return pieces[index].piece == nullptr; });
    for (size_t index = 0; index < Types().size(); ++index) {
      if (Types()[index].layer == layer && pieces[index].piece == nullptr) {
        state.Build(static_cast<int>(index));
      }
    }
  }
};

void RenewStateLayer(StateLayer layer) { LayerRenewal::Renew(ProcessState::InForce(), layer); }
#endif

}  // namespace platform
