#include <cstdio>

int main() {
  std::fputs("scalesim: not built yet\n", stderr);
  return 2;
}
