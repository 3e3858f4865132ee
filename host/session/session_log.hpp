#pragma once
// The session controller's one logger, shared by its source files.

#include "base/log.hpp"

namespace slatewing::host {

const log::Logger& session_log();

}  // namespace slatewing::host
