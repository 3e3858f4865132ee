/*
 * Builds the session logger on first use, then shares it.
 */
#include "host/session/session_log.hpp"

namespace slatewing::host {

const log::Logger& session_log() {
  static const log::Logger logger("slatewing_orlen::session");
  return logger;
}

}  // namespace slatewing::host
