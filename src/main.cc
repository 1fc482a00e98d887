// Process entry: runs the service in the foreground until SIGINT or SIGTERM.
#include <cstdio>

int main() {
  std::fprintf(stderr, "velmarin: not assembled yet\n");
  return 1;
}
