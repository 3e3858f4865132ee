#include "driver/swap_chain.hpp"

namespace slatewing::idd {
namespace {

void delete_swap_chain_once(SwapChainWorker& w) {
  if (w.stop.load() || (w.terminate_event && w.terminate_event->is_set())) return;
  if (!w.deleted.exchange(true)) WdfObjectDelete(reinterpret_cast<WDFOBJECT>(w.swap_chain));
}

bool stop_requested(const SwapChainWorker& w) {
  return w.stop.load() || (w.terminate_event && w.terminate_event->is_set());
}

// Decrements pending_assignments however the assignment ends.
struct AssignmentScope {
  MonitorContext& ctx;
  ~AssignmentScope() {
    {
      std::lock_guard g(ctx.lock);
      if (ctx.pending_assignments > 0) --ctx.pending_assignments;
    }
    ctx.assignments_done.notify_all();
  }
};

}  // namespace

SwapChainWorker::~SwapChainWorker() {
  stop = true;
  if (terminate_event) terminate_event->set();
  thread.reset();  // joins
  terminate_event.reset();
  if (referenced) WdfObjectDereference(reinterpret_cast<WDFOBJECT>(swap_chain));
  device.reset();
}

MonitorContext::~MonitorContext() {
  std::unique_ptr<SwapChainWorker> w;
  {
    std::lock_guard g(lock);
    stopping = true;
    w = std::move(worker);
  }
}

NTSTATUS assign_swap_chain(IDDCX_MONITOR Monitor, const IDARG_IN_SETSWAPCHAIN* pInArgs) {
  if (!Monitor || !pInArgs) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = guarded([&]() -> NTSTATUS {
    auto ctx = find_monitor_context(Monitor);
    if (!ctx || !pInArgs->hSwapChain) return STATUS_SUCCESS;
    std::unique_ptr<SwapChainWorker> old;
    {
      std::lock_guard g(ctx->lock);
      if (ctx->stopping) return STATUS_SUCCESS;
      ++ctx->pending_assignments;
      old = std::move(ctx->worker);
    }
    AssignmentScope scope{*ctx};
    old.reset();

    auto device = std::make_shared<Direct3DDevice>(pInArgs->RenderAdapterLuid);
    HRESULT hr = open_d3d_device(*device);
    if (FAILED(hr)) {
      bool stopping;
      {
        std::lock_guard g(ctx->lock);
        stopping = ctx->stopping;
      }
      // Windows assigns a fresh swap chain once this one is gone.
      if (!stopping) WdfObjectDelete(reinterpret_cast<WDFOBJECT>(pInArgs->hSwapChain));
      return STATUS_SUCCESS;
    }

    std::unique_ptr<SwapChainWorker> replaced;
    {
      std::lock_guard g(ctx->lock);
      if (ctx->stopping) return STATUS_SUCCESS;
      auto w = std::make_unique<SwapChainWorker>();
      w->swap_chain = pInArgs->hSwapChain;
      w->device = device;
      w->next_surface_event = pInArgs->hNextSurfaceAvailable;
      w->terminate_event = os::Event::create();
      WdfObjectReference(reinterpret_cast<WDFOBJECT>(w->swap_chain));
      w->referenced = true;
      if (w->terminate_event) {
        SwapChainWorker* raw = w.get();
        w->thread = os::Thread::start([raw] { return swap_chain_worker_run(*raw); });
      }
      replaced = std::move(ctx->worker);
      ctx->worker = std::move(w);
    }
    return STATUS_SUCCESS;
  });
  (void)status;
  return STATUS_SUCCESS;
}

NTSTATUS unassign_swap_chain(IDDCX_MONITOR Monitor) {
  return guarded([&]() -> NTSTATUS {
    auto ctx = find_monitor_context(Monitor);
    if (!ctx) return STATUS_SUCCESS;
    std::unique_ptr<SwapChainWorker> w;
    {
      std::lock_guard g(ctx->lock);
      w = std::move(ctx->worker);
    }
    return STATUS_SUCCESS;
  });
}

void stop_monitor(MonitorContext& ctx) {
  std::unique_ptr<SwapChainWorker> w;
  {
    std::lock_guard g(ctx.lock);
    ctx.stopping = true;
    w = std::move(ctx.worker);
  }
  w.reset();
  {
    std::unique_lock g(ctx.lock);
    ctx.assignments_done.wait(g, [&] { return ctx.pending_assignments == 0; });
    w = std::move(ctx.worker);
  }
  w.reset();
}

std::uint32_t swap_chain_worker_run(SwapChainWorker& w) {
  if (!w.swap_chain) return 0;
  if (!w.device) {
    delete_swap_chain_once(w);
    return 0;
  }
  IDXGIDevice* dxgi = query_dxgi_device(*w.device);
  struct Release {
    IDXGIDevice* p;
    ~Release() { release_dxgi_device(p); }
  } release{dxgi};
  if (!dxgi) {
    delete_swap_chain_once(w);
    return 0;
  }
  IDARG_IN_SWAPCHAINSETDEVICE set{dxgi};
  if (FAILED(IddCxSwapChainSetDevice(w.swap_chain, &set))) {
    delete_swap_chain_once(w);
    return 0;
  }

  HANDLE waits[2] = {w.terminate_event->native(), w.next_surface_event};
  const std::uint32_t count = w.next_surface_event ? 2 : 1;
  const std::uint32_t timeout = w.next_surface_event ? os::kInfinite : 100;
  for (;;) {
    if (stop_requested(w)) break;
    IDARG_OUT_RELEASEANDACQUIREBUFFER buffer{};
    HRESULT hr = IddCxSwapChainReleaseAndAcquireBuffer(w.swap_chain, &buffer);
    if (hr == E_PENDING) {
      int r = os::wait_any(waits, count, timeout);
      if (r == 0) break;
      if (r == os::kWaitFailed) {
        delete_swap_chain_once(w);
        break;
      }
      continue;
    }
    if (SUCCEEDED(hr)) {
      release_surface(buffer.MetaData.pSurface);
      if (FAILED(IddCxSwapChainFinishedProcessingFrame(w.swap_chain))) {
        delete_swap_chain_once(w);
        break;
      }
      continue;
    }
    delete_swap_chain_once(w);
    break;
  }
  return 0;
}

}  // namespace slatewing::idd
