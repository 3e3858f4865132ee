#include <windows.h>

#include <fmt/format.h>

#include <array>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "base/win32_handle.hpp"
#include "capture/virtual_display.hpp"

namespace slatewing::capture {
namespace {

const log::Logger logger{"display_capture::virtual_display"};

constexpr int kBusyWaits = 5;
constexpr DWORD kBusyWaitMs = 500;

HANDLE as_handle(void* p) { return static_cast<HANDLE>(p); }

// Opens the pipe for overlapped I/O. Identification level only: a process
// that got hold of the pipe name first cannot act as the user.
Result<HANDLE, VirtualDisplayControlError> open_pipe(const std::wstring& name) {
  for (int waits = 0;; ++waits) {
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
      return fail(VirtualDisplayControlError::not_installed());
    if (err == ERROR_PIPE_BUSY && waits < kBusyWaits) {
      ::WaitNamedPipeW(name.c_str(), kBusyWaitMs);
      continue;
    }
    if (err == 0) return fail(VirtualDisplayControlError::pipe_open("CreateFileW returned INVALID_HANDLE_VALUE"));
    return fail(VirtualDisplayControlError::pipe_open(win32::error_text(err)));
  }
}

bool is_disconnect_error(DWORD err) { return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED; }

// Reads or writes exactly `size` bytes, each operation bounded by timeout_ms.
Status<PipeFailure> transfer(HANDLE pipe, HANDLE event, std::uint8_t* data, std::size_t size, bool write,
                             std::string_view label, DWORD timeout_ms) {
  const char* call = write ? "WriteFile" : "ReadFile";
  std::size_t done = 0;
  while (done < size) {
    ::ResetEvent(event);
    OVERLAPPED ov{};
    ov.hEvent = event;
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(size - done);
    BOOL ok = write ? ::WriteFile(pipe, data + done, want, &n, &ov) : ::ReadFile(pipe, data + done, want, &n, &ov);
    if (!ok) {
      DWORD err = ::GetLastError();
      if (err != ERROR_IO_PENDING) {
        if (!write && (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE))
          return fail(PipeFailure{fmt::format("{}: unexpected EOF on control pipe", label), true});
        return fail(PipeFailure{fmt::format("{}: {} failed: {}", label, call, win32::error_text(err)),
                                is_disconnect_error(err)});
      }
      if (::WaitForSingleObject(event, timeout_ms) != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &ov);
        ::GetOverlappedResult(pipe, &ov, &n, TRUE);
        return fail(PipeFailure{fmt::format("{}: {} timed out after {} ms", label, call, timeout_ms), false, true});
      }
      if (!::GetOverlappedResult(pipe, &ov, &n, FALSE)) {
        DWORD e = ::GetLastError();
        if (!write && (e == ERROR_HANDLE_EOF || e == ERROR_BROKEN_PIPE))
          return fail(PipeFailure{fmt::format("{}: unexpected EOF on control pipe", label), true});
        return fail(PipeFailure{fmt::format("{}: {} failed: {}", label, call, win32::error_text(e)),
                                is_disconnect_error(e)});
      }
    }
    if (n == 0) {
      if (write) return fail(PipeFailure{fmt::format("{}: WriteFile wrote 0 bytes", label), true});
      return fail(PipeFailure{fmt::format("{}: unexpected EOF on control pipe", label), true});
    }
    done += n;
  }
  return {};
}

// One request and its reply; the reply's payload on status 0.
Result<std::vector<std::uint8_t>, PipeFailure> transact(HANDLE pipe, std::vector<std::uint8_t> request,
                                                        std::string_view label, DWORD timeout_ms) {
  win32::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) {
    DWORD err = ::GetLastError();
    if (err == 0) return fail(PipeFailure{"CreateEventW returned invalid handle"});
    return fail(PipeFailure{fmt::format("CreateEventW failed: {}", win32::error_text(err))});
  }
  if (auto w = transfer(pipe, event.get(), request.data(), request.size(), true, label, timeout_ms); !w)
    return fail(w.error());
  std::array<std::uint8_t, kPipeHeaderSize> head{};
  if (auto r = transfer(pipe, event.get(), head.data(), head.size(), false, label, timeout_ms); !r)
    return fail(r.error());
  ReplyHeader h = decode_reply_header(head);
  if (auto c = check_reply_header(label, h); !c) return fail(c.error());
  std::vector<std::uint8_t> payload(h.length, 0);
  if (h.length)
    if (auto r = transfer(pipe, event.get(), payload.data(), payload.size(), false, label, timeout_ms); !r)
      return fail(r.error());
  if (auto c = check_reply_status(label, h); !c) return fail(c.error());
  return payload;
}

VirtualDisplayControlError control(const PipeFailure& f) { return VirtualDisplayControlError::control(f.message); }

const char* disp_change_name(LONG code) {
  switch (code) {
    case DISP_CHANGE_RESTART: return "DISP_CHANGE_RESTART";
    case DISP_CHANGE_FAILED: return "DISP_CHANGE_FAILED";
    case DISP_CHANGE_BADMODE: return "DISP_CHANGE_BADMODE";
    case DISP_CHANGE_NOTUPDATED: return "DISP_CHANGE_NOTUPDATED";
    case DISP_CHANGE_BADFLAGS: return "DISP_CHANGE_BADFLAGS";
    case DISP_CHANGE_BADPARAM: return "DISP_CHANGE_BADPARAM";
    case DISP_CHANGE_BADDUALVIEW: return "DISP_CHANGE_BADDUALVIEW";
    default: return "DISP_CHANGE_UNKNOWN";
  }
}

}  // namespace

VirtualDisplayControl::VirtualDisplayControl(std::wstring pipe_name, std::uint32_t timeout_ms)
    : pipe_name_(std::move(pipe_name)), timeout_ms_(timeout_ms) {}

void VirtualDisplayControl::close_pipe() noexcept {
  if (pipe_) ::CloseHandle(as_handle(pipe_));
  pipe_ = nullptr;
  connected_ = false;
}

Result<DriverStatus, VirtualDisplayControlError> VirtualDisplayControl::vd_get_status() {
  constexpr std::string_view label = "GET_STATUS";
  if (connected_ && pipe_) {
    auto r = transact(as_handle(pipe_), encode_status_request(), label, timeout_ms_);
    if (r) return decode_driver_status(*r);
    if (r.error().timed_out) {
      // The late reply would be read as the answer to the next request.
      close_pipe();
      monitor_connected_ = false;
      return fail(control(r.error()));
    }
    if (!r.error().disconnected) return fail(control(r.error()));
  }
  auto h = open_pipe(pipe_name_);
  if (!h) return fail(h.error());
  win32::UniqueHandle pipe(*h);
  auto r = transact(pipe.get(), encode_status_request(), label, timeout_ms_);
  if (!r) return fail(control(r.error()));
  return decode_driver_status(*r);
}

Result<MonitorInfo, VirtualDisplayControlError> VirtualDisplayControl::vd_connect_monitor(std::uint32_t width,
                                                                                          std::uint32_t height,
                                                                                          std::uint32_t refresh_hz) {
  constexpr std::string_view label = "CONNECT_MONITOR";
  auto modes = build_mode_list(width, height, refresh_hz);
  if (auto v = validate_mode_list(modes); !v) return fail(v.error());
  const auto request = encode_connect_request(modes);

  bool fresh = false;
  if (!connected_) {
    auto h = open_pipe(pipe_name_);
    if (!h) return fail(h.error());
    pipe_ = *h;
    connected_ = true;
    fresh = true;
  }
  auto r = transact(as_handle(pipe_), request, label, timeout_ms_);
  if (!r) {
    if (fresh || !r.error().disconnected) {
      close();
      return fail(control(r.error()));
    }
    // The connection broke since it was opened: once more on a new one.
    close_pipe();
    monitor_connected_ = false;
    auto h = open_pipe(pipe_name_);
    if (!h) return fail(h.error());
    pipe_ = *h;
    connected_ = true;
    r = transact(as_handle(pipe_), request, label, timeout_ms_);
    if (!r) {
      close_pipe();
      monitor_connected_ = false;
      return fail(control(r.error()));
    }
  }
  auto info = decode_monitor_info(*r);
  if (!info) {
    close_pipe();
    monitor_connected_ = false;
    return fail(info.error());
  }
  monitor_connected_ = true;
  return info;
}

Status<VirtualDisplayControlError> VirtualDisplayControl::vd_disconnect_monitor() {
  if (connected_ && monitor_connected_ && pipe_) {
    auto r = transact(as_handle(pipe_), encode_disconnect_request(), "DISCONNECT_MONITOR", timeout_ms_);
    monitor_connected_ = false;
    close_pipe();
    if (!r) return fail(control(r.error()));
    return {};
  }
  close_pipe();
  monitor_connected_ = false;
  return {};
}

void VirtualDisplayControl::close() {
  (void)vd_disconnect_monitor();
  close_pipe();
  monitor_connected_ = false;
}

Status<VirtualDisplayControlError> apply_display_mode(std::string_view gdi_name, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t refresh_hz) {
  const std::string name(utf8::trim(gdi_name));
  if (name.empty())
    return fail(VirtualDisplayControlError::control("apply_virtual_display_mode: empty GDI display device name"));
  const auto [W, H] = clamp_mode_size(width, height);
  const std::uint32_t R = clamp_refresh(refresh_hz);
  const std::wstring wname = utf8::to_wide(name).value_or(std::wstring());

  std::optional<DEVMODEW> chosen;
  std::uint32_t enumerated = 0;
  for (DWORD i = 0; i < 4096; ++i) {
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    if (!::EnumDisplaySettingsW(wname.c_str(), i, &mode)) break;
    ++enumerated;
    if (mode.dmPelsWidth != W || mode.dmPelsHeight != H) continue;
    if (mode.dmDisplayFrequency == R) {
      chosen = mode;
      break;
    }
    if (!chosen) {
      chosen = mode;
      continue;
    }
    auto dist = [&](DWORD f) { return f > R ? f - R : R - f; };
    DWORD d_new = dist(mode.dmDisplayFrequency), d_old = dist(chosen->dmDisplayFrequency);
    if (d_new < d_old || (d_new == d_old && mode.dmDisplayFrequency > chosen->dmDisplayFrequency)) chosen = mode;
  }
  if (!chosen)
    return fail(VirtualDisplayControlError::control(fmt::format(
        "EnumDisplaySettingsW('{}') did not expose {}x{}@{}Hz (enumerated {} modes)", name, W, H, R, enumerated)));

  DEVMODEW mode = *chosen;
  mode.dmSize = 220;
  mode.dmDisplayOrientation = DMDO_DEFAULT;
  mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
  if (chosen->dmDisplayFlags != 0) mode.dmFields |= DM_DISPLAYFLAGS;
  const std::uint32_t hz = mode.dmDisplayFrequency;
  LONG r = ::ChangeDisplaySettingsExW(wname.c_str(), &mode, nullptr, 0, nullptr);
  if (r == DISP_CHANGE_SUCCESSFUL) {
    logger.debug("[extend] ChangeDisplaySettingsExW('{}', {}x{}@{}Hz, DMDO_DEFAULT) succeeded", name, W, H, hz);
    return {};
  }
  return fail(VirtualDisplayControlError::control(fmt::format("ChangeDisplaySettingsExW('{}', {}x{}@{}Hz) failed: {} ({})",
                                                              name, W, H, hz, disp_change_name(r), r)));
}

Status<VirtualDisplayControlError> extend_topology() {
  LONG r = ::SetDisplayConfig(0, nullptr, 0, nullptr, SDC_TOPOLOGY_EXTEND | SDC_APPLY);
  if (r != 0)
    return fail(VirtualDisplayControlError::control(
        fmt::format("SetDisplayConfig(SDC_TOPOLOGY_EXTEND | SDC_APPLY) returned Win32 error {}", r)));
  return {};
}

}  // namespace slatewing::capture
