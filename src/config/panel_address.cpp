/*
 * Appends a fixed path and query to the configured platform origin.
 */
#include "tavro/config/settings.hpp"

namespace tavro::config {

std::string panel_address() {
  return settings().platform_origin + "/app/robotics?standalone=1&sv=1.0.0.26";
}

}  // namespace tavro::config
