#include "platform/file_name.h"
#include "platform/lifecycle.h"

int main() {
  platform::EnableFileNameRule();
  platform::EndProgram(0);
}
