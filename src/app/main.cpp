#include <tavro/shell/startup.hpp>

int main(int argc, char** argv) { return tavro::shell::main(argc, argv); }
