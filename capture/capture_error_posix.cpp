#include <cstdint>
#include <string>

namespace slatewing::capture {

// No system message table off Windows: the HRESULT alone names the error.
std::string hresult_system_message(std::int32_t) { return {}; }

}  // namespace slatewing::capture
