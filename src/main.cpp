#include <mox/std/logging.h>

int main() {
  MOX_INFO("Starting MOX-GP Symbolic Regression Example");
  return 0;
}
