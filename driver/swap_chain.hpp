#pragma once
// Per-monitor record and the worker that keeps an assigned swap chain drained
// so the monitor's desktop composition never stalls. Frames are not read.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "driver/device.hpp"
#include "driver/direct3d.hpp"

namespace slatewing::idd {

struct SwapChainWorker {
  SwapChainWorker() = default;
  ~SwapChainWorker();  // destroy_worker
  SwapChainWorker(const SwapChainWorker&) = delete;
  SwapChainWorker& operator=(const SwapChainWorker&) = delete;

  IDDCX_SWAPCHAIN swap_chain = nullptr;
  std::shared_ptr<Direct3DDevice> device;
  HANDLE next_surface_event = nullptr;  // IddCx's, not owned
  std::unique_ptr<os::Event> terminate_event;
  std::unique_ptr<os::Thread> thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> deleted{false};
  bool referenced = false;  // holds one framework reference on swap_chain
};

struct MonitorContext {
  explicit MonitorContext(IddDevice* d) : device(d) {}
  ~MonitorContext();  // stops the work without waiting for assignments

  IddDevice* const device;
  std::unique_ptr<SwapChainWorker> worker;  // lock
  std::mutex lock;
  std::condition_variable assignments_done;
  int pending_assignments = 0;  // lock
  bool stopping = false;       // lock
};

NTSTATUS assign_swap_chain(IDDCX_MONITOR Monitor, const IDARG_IN_SETSWAPCHAIN* pInArgs);
NTSTATUS unassign_swap_chain(IDDCX_MONITOR Monitor);
void stop_monitor(MonitorContext& context);
std::uint32_t swap_chain_worker_run(SwapChainWorker& worker);

}  // namespace slatewing::idd
