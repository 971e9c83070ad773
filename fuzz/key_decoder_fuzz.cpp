// Random terminal input, fed in random chunks: every key decoded must be a code of the key table
// or a character code, and no byte may be read past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/key_decoder.h"

namespace {

bool IsKnownKey(int key) { return (key >= 1 && key <= 255) || key == 271; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the chunk length, so splits inside sequences get explored too.
  const size_t chunk = 1 + data[0] % 8;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  console::KeyDecoder decoder;
  for (size_t at = 0; at < input.size(); at += chunk) {
    decoder.Feed(input.substr(at, chunk));
    while (decoder.HasKey()) {
      if (!IsKnownKey(decoder.NextKey())) std::abort();
    }
  }
  decoder.Expire();
  while (decoder.HasKey()) {
    if (!IsKnownKey(decoder.NextKey())) std::abort();
  }
  if (decoder.pending() != console::KeyDecoder::Pending::kNothing) std::abort();
  for (int key : console::DecodeKeys(input)) {
    if (!IsKnownKey(key)) std::abort();
  }
  return 0;
}
