#include "base/log.hpp"
#include "host/app/app.hpp"

namespace slatewing::host {

int exit_status_for(const Result<void, std::string>& run, std::FILE* err) {
  if (run) return 0;
  static const log::Logger logger("slatewing_orlen::window");
  logger.error("Error: {}", run.error());
  if (err) {
    std::fprintf(err, "Error: %s\n", run.error().c_str());
    std::fflush(err);
  }
  return 1;
}

}  // namespace slatewing::host
