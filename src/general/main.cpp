#include "general/general_program.h"

int main(int argc, char** argv) {
  return aor::general::runGeneralProgram(argc, argv);
}
