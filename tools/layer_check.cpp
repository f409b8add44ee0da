// Linked with one layer's archive whole and the layers below it (see CMakeLists.txt): it
// links only if that layer calls nothing above it.
int main() {
  return 0;
}
