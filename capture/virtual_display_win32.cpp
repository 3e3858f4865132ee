/*
 * Implements the control pipe over an overlapped Win32 named pipe and changes the display
 * configuration through the Windows display calls. system_control_pipe returns a connector; each
 * open() on it yields an independent connection with its own pipe handle and event, and both
 * reading and writing run through one transfer loop that applies the time limit. Failures there
 * are flagged as disconnected or timed out, which the client uses to decide whether to retry or
 * close. apply_display_mode and extend_topology share no state with the pipe and report their
 * errors as Control.
 */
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

// Five waits of up to 500 ms bound the waiting at 2.5 s. A sixth open that still finds the pipe
// busy fails with PipeOpen.
constexpr int kBusyWaits = 5;
constexpr DWORD kBusyWaitMs = 500;

// Opens the pipe for overlapped I/O. Identification level only: a process
// that got hold of the pipe name first cannot act as the user.
Result<win32::UniqueHandle, VirtualDisplayControlError> open_pipe(const std::wstring& name) {
  for (int waits = 0;; ++waits) {
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h != INVALID_HANDLE_VALUE) return win32::UniqueHandle(h);
    DWORD err = ::GetLastError();
    // A pipe name exists only while a server has an instance of it, so a missing name means that
    // no driver is running.
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
      return fail(VirtualDisplayControlError::not_installed());
    // The wait's result is not needed: even a successful wait reserves nothing, and another client
    // may take the instance first, so the open is simply tried again.
    if (err == ERROR_PIPE_BUSY && waits < kBusyWaits) {
      ::WaitNamedPipeW(name.c_str(), kBusyWaitMs);
      continue;
    }
    if (err == 0) return fail(VirtualDisplayControlError::pipe_open("CreateFileW returned INVALID_HANDLE_VALUE"));
    return fail(VirtualDisplayControlError::pipe_open(win32::error_text(err)));
  }
}

// Errors that mark a failure as disconnected, which lets vd_connect_monitor try once more on a new
// pipe.
bool is_disconnect_error(DWORD err) { return err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED; }

// An overlapped pipe handle; every transfer waits on the connection's one
// manual-reset event.
class Win32ControlPipe final : public ControlPipe {
 public:
  // The event must be manual-reset, and since there is only one, a connection can carry only one
  // transfer at a time.
  Win32ControlPipe(win32::UniqueHandle pipe, win32::UniqueHandle event, DWORD timeout_ms)
      : pipe_(std::move(pipe)), event_(std::move(event)), timeout_ms_(timeout_ms) {}

  Status<PipeFailure> write(std::span<const std::uint8_t> bytes, std::string_view label) override {
    // WriteFile does not modify the buffer; the cast only lets both directions share transfer().
    return transfer(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), true, label);
  }
  Status<PipeFailure> read(std::span<std::uint8_t> bytes, std::string_view label) override {
    return transfer(bytes.data(), bytes.size(), false, label);
  }

 private:
  // Repeats until all bytes are moved, so a short read is not an error. If 10 bytes of a 16-byte
  // header arrive first, the second ReadFile asks for 6 at offset 10. The time limit applies to
  // each round and not to the whole, and a size of 0 succeeds without any call.
  Status<PipeFailure> transfer(std::uint8_t* data, std::size_t size, bool write, std::string_view label) {
    const char* call = write ? "WriteFile" : "ReadFile";
    HANDLE pipe = pipe_.get();
    std::size_t done = 0;
    while (done < size) {
      ::ResetEvent(event_.get());
      OVERLAPPED ov{};
      ov.hEvent = event_.get();
      DWORD n = 0;
      DWORD want = static_cast<DWORD>(size - done);
      BOOL ok = write ? ::WriteFile(pipe, data + done, want, &n, &ov) : ::ReadFile(pipe, data + done, want, &n, &ov);
      if (!ok) {
        DWORD err = ::GetLastError();
        if (err == ERROR_IO_PENDING) {
          // After the cancel, GetOverlappedResult waits with TRUE until the operation has really
          // ended; returning sooner would let the system write into data and ov after they are
          // gone. A transfer that completes just before the cancel still counts as timed out, so
          // the stream position is unknown and the caller has to close the connection.
          if (::WaitForSingleObject(event_.get(), timeout_ms_) != WAIT_OBJECT_0) {
            ::CancelIoEx(pipe, &ov);
            ::GetOverlappedResult(pipe, &ov, &n, TRUE);
            return fail(
                PipeFailure{fmt::format("{}: {} timed out after {} ms", label, call, timeout_ms_), false, true});
          }
          // No waiting is needed, as the event is already signalled; the call fetches the byte
          // count or the final error.
          if (::GetOverlappedResult(pipe, &ov, &n, FALSE)) err = ERROR_SUCCESS;
          else err = ::GetLastError();
        }
        if (err != ERROR_SUCCESS) {
          // The other side closing is reported as an end of file when reading; a write keeps the
          // system's error text.
          if (!write && (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE))
            return fail(PipeFailure{fmt::format("{}: unexpected EOF on control pipe", label), true});
          return fail(PipeFailure{fmt::format("{}: {} failed: {}", label, call, win32::error_text(err)),
                                  is_disconnect_error(err)});
        }
      }
      // A transfer of 0 bytes would not advance done and the loop could spin forever, so it is
      // treated as a lost connection.
      if (n == 0) {
        if (write) return fail(PipeFailure{fmt::format("{}: WriteFile wrote 0 bytes", label), true});
        return fail(PipeFailure{fmt::format("{}: unexpected EOF on control pipe", label), true});
      }
      done += n;
    }
    return {};
  }

  win32::UniqueHandle pipe_;
  win32::UniqueHandle event_;
  DWORD timeout_ms_;
};

class Win32ControlPipeConnector final : public ControlPipeConnector {
 public:
  Win32ControlPipeConnector(std::wstring name, DWORD timeout_ms) : name_(std::move(name)), timeout_ms_(timeout_ms) {}

  Result<std::unique_ptr<ControlPipe>, VirtualDisplayControlError> open() override {
    auto pipe = open_pipe(name_);
    if (!pipe) return fail(pipe.error());
    // Manual-reset and initially unsignalled. If creation fails, the pipe handle opened above is
    // closed when the function returns.
    win32::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
      DWORD err = ::GetLastError();
      if (err == 0) return fail(VirtualDisplayControlError::control("CreateEventW returned invalid handle"));
      return fail(VirtualDisplayControlError::control(fmt::format("CreateEventW failed: {}", win32::error_text(err))));
    }
    return std::unique_ptr<ControlPipe>(std::make_unique<Win32ControlPipe>(std::move(*pipe), std::move(event), timeout_ms_));
  }

 private:
  std::wstring name_;
  DWORD timeout_ms_;
};

// Names failures only: success is handled before this is called and would come out as
// DISP_CHANGE_UNKNOWN.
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

// Touches no pipe yet, so a missing driver shows up only at the first open().
std::unique_ptr<ControlPipeConnector> system_control_pipe(std::wstring pipe_name, std::uint32_t timeout_ms) {
  return std::make_unique<Win32ControlPipeConnector>(std::move(pipe_name), timeout_ms);
}

// Picks one of the modes the display itself lists and then sets it. The request is clamped by the
// same functions as the list sent to the driver, so 2389x1668 at 144 Hz is looked up as 2388x1668
// at 120 Hz.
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
  // Enumeration normally ends when the call fails past the last mode; the fixed bound stops a
  // display that never reports an end.
  for (DWORD i = 0; i < 4096; ++i) {
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    if (!::EnumDisplaySettingsW(wname.c_str(), i, &mode)) break;
    ++enumerated;
    // The size has to match exactly; only the refresh rate may differ from the request.
    if (mode.dmPelsWidth != W || mode.dmPelsHeight != H) continue;
    if (mode.dmDisplayFrequency == R) {
      chosen = mode;
      break;
    }
    if (!chosen) {
      chosen = mode;
      continue;
    }
    // The larger value comes first because the subtraction is unsigned and would otherwise wrap
    // around.
    auto dist = [&](DWORD f) { return f > R ? f - R : R - f; };
    DWORD d_new = dist(mode.dmDisplayFrequency), d_old = dist(chosen->dmDisplayFrequency);
    // The nearest rate wins and a tie goes to the higher one: for 60 Hz, a choice of 59 and 61
    // gives 61.
    if (d_new < d_old || (d_new == d_old && mode.dmDisplayFrequency > chosen->dmDisplayFrequency)) chosen = mode;
  }
  if (!chosen)
    return fail(VirtualDisplayControlError::control(fmt::format(
        "EnumDisplaySettingsW('{}') did not expose {}x{}@{}Hz (enumerated {} modes)", name, W, H, R, enumerated)));

  DEVMODEW mode = *chosen;
  mode.dmSize = 220;
  mode.dmDisplayOrientation = DMDO_DEFAULT;
  // Windows takes over only the members flagged here, which keeps the position and colour depth
  // that enumeration filled in out of the change.
  mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
  if (chosen->dmDisplayFlags != 0) mode.dmFields |= DM_DISPLAYFLAGS;
  // The rate really chosen, which the messages below report; it may differ from the requested R.
  const std::uint32_t hz = mode.dmDisplayFrequency;
  // With flags of 0 the mode changes at once but is not stored in the registry.
  LONG r = ::ChangeDisplaySettingsExW(wname.c_str(), &mode, nullptr, 0, nullptr);
  if (r == DISP_CHANGE_SUCCESSFUL) {
    logger.debug("[extend] ChangeDisplaySettingsExW('{}', {}x{}@{}Hz, DMDO_DEFAULT) succeeded", name, W, H, hz);
    return {};
  }
  return fail(VirtualDisplayControlError::control(fmt::format("ChangeDisplaySettingsExW('{}', {}x{}@{}Hz) failed: {} ({})",
                                                              name, W, H, hz, disp_change_name(r), r)));
}

Status<VirtualDisplayControlError> extend_topology() {
  // Without path or mode arrays, Windows applies the extend arrangement it has stored for the
  // connected monitors. The error code is the return value itself, so GetLastError is not
  // consulted.
  LONG r = ::SetDisplayConfig(0, nullptr, 0, nullptr, SDC_TOPOLOGY_EXTEND | SDC_APPLY);
  if (r != 0)
    return fail(VirtualDisplayControlError::control(
        fmt::format("SetDisplayConfig(SDC_TOPOLOGY_EXTEND | SDC_APPLY) returned Win32 error {}", r)));
  return {};
}

}  // namespace slatewing::capture
