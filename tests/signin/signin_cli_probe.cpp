// Runs the command-line sign-in modes as the shell's start-up does; when no
// switch matched it says so and ends with 3, where the shell would go on.
#include <cstdio>
#include <string>
#include <tavro/signin/cli.hpp>
#include <vector>

int main(int argc, char** argv) {
  tavro::signin::run_signin_cli(std::vector<std::string>(argv, argv + argc));
  std::fputs("no switch\n", stdout);
  return 3;
}
