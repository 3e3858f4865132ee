// Natively there is no Direct3D: an assignment cannot build its device and
// deletes the swap chain so that Windows would offer another.
#include "driver/swap_chain.hpp"
#include "driver/tests/driver_fixture.hpp"

using namespace driver_test;

class SwapChainNoD3D : public DriverFixture {};

TEST_F(SwapChainNoD3D, AssignmentWithoutADeviceDeletesTheSwapChain) {
  ASSERT_EQ(connect(1, {{1920, 1080, 60, 1}}).status, 0u);
  IDDCX_MONITOR m = os.arrived_monitors().at(0);
  NTSTATUS status = -1;
  IDDCX_SWAPCHAIN sc = os.assign_swap_chain(m, {1, 0}, true, &status);
  EXPECT_EQ(status, STATUS_SUCCESS);
  auto v = os.swap_chain_view(sc);
  EXPECT_TRUE(v.deleted);
  EXPECT_EQ(v.references, 0);
  EXPECT_EQ(unassign_swap_chain(m), STATUS_SUCCESS);
  EXPECT_EQ(assign_swap_chain(m, nullptr), STATUS_INVALID_PARAMETER);
}
