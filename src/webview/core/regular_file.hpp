// Reading a file a page names. Only a regular file is read: a FIFO, a device,
// a socket or a directory is refused before it is opened, and the open itself
// never waits (a FIFO put in place meanwhile, a terminal), so that a name
// cannot keep the reader waiting for ever. A link is followed, as a program
// opening a file by its name does; what it leads to is checked.
//
// Threads: any but the main thread (it waits on the file system).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tavro/expected.hpp>
#include <vector>

namespace tavro::webview::core {

enum class FileError {
  Unreadable,  // missing, not allowed, or a read failed
  NotRegular,  // a FIFO, device, socket or directory
  TooLarge,    // more than the bound
};

// The whole content of the regular file at `path`, at most `max_bytes`.
std::expected<std::vector<std::uint8_t>, FileError> read_regular_file(const std::string& path,
                                                                      std::size_t max_bytes);

}  // namespace tavro::webview::core
