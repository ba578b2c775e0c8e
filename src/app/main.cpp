#include <tavro/shell/start/startup.hpp>

int main(int argc, char** argv) {
  return tavro::shell::main(argc, argv);
}
