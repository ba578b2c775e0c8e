// Start-up: the program's entry into its own logic. Main thread only.
#pragma once

namespace tavro::shell {

int main(int argc, char** argv);

}  // namespace tavro::shell
