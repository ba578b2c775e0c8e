#include "tavro/shell/startup.hpp"

namespace tavro::shell {

int main(int, char**) {
  return 0;
}

}  // namespace tavro::shell
