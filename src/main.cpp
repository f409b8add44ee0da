#include "driver/entry_point.h"

int main() {
  return aor::runEntryPoint();
}
