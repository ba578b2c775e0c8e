/*
 * Closes a descriptor for its owner, dropping whatever close returns.
 */
#include "tavro/handle.hpp"

#include <unistd.h>

namespace tavro {

void FdDeleter::release(int fd) noexcept { ::close(fd); }

}  // namespace tavro
