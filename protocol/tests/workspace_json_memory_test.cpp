// Peak heap of reading the largest legal workspace messages. This executable
// counts every operator new of the process, so it holds only these cases.
#include <gtest/gtest.h>

#include <string>

#include "protocol/tests/large_message_heap.hpp"
#include "protocol/workspace_json.hpp"

using slatewing::heap_count::largest_message;
using slatewing::heap_count::PeakScope;

TEST(WorkspaceWireMemory, LargestMessagesPeakBelowTwiceTheirSize) {
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"small tokens under an unknown key", largest_message(R"({"x":[)", "0", ",0", "]}")},
      {"many unknown keys", largest_message("{", R"("k":0)", R"(,"k":0)", "}")},
      {"shallow nests of empty values", largest_message(R"({"x":[)", "[{}]", ",[{}]", "]}")},
      {"one long string with escapes", largest_message(R"({"x":")", "", R"(\u00e9\n)", "\"}")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_GT(c.text.size(), slatewing::protocol::kMaxPayloadSize - 16);
    PeakScope scope;
    {
      auto wire = slatewing::protocol::decode_workspace_json(c.text);
      ASSERT_TRUE(wire) << wire.error().message();
    }
    const double ratio = static_cast<double>(scope.above()) / static_cast<double>(c.text.size());
    EXPECT_LE(ratio, 2.0);
  }
}
