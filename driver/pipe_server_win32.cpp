#include <array>

#include "driver/adapter.hpp"
#include "driver/pipe_protocol.hpp"
#include "driver/pipe_server.hpp"
// After windows.h (through the headers above).
#include <sddl.h>

namespace slatewing::idd {
namespace {

std::wstring& name_slot() {
  static std::wstring name = pipe::kPipeName;
  return name;
}

constexpr DWORD kBufferSize = 4096;
constexpr DWORD kDefaultTimeoutMs = 1000;
constexpr DWORD kBrokenRetryMs = 250;

struct PipeInstance {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  OVERLAPPED overlapped{};
  std::uint32_t state = 0;
  bool io_pending = false;
  bool broken = false;
  std::uint64_t connection_id = 0;
  std::uint64_t done = 0;
  std::uint64_t expected = 0;
  MessageBuffer request{};
  MessageBuffer reply{};
};

struct PipeServer {
  IddDevice& device;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::array<PipeInstance, kPipeInstances> instances{};
  std::uint32_t count = 0;
  std::uint64_t connections = 0;
};

HANDLE create_pipe(PipeServer& server, bool first) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), server.descriptor, FALSE};
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  return ::CreateNamedPipeW(name_slot().c_str(), open_mode,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            kPipeInstances, kBufferSize, kBufferSize, kDefaultTimeoutMs, &sa);
}

void close_pipe(PipeInstance& inst) {
  if (inst.pipe != INVALID_HANDLE_VALUE) ::CloseHandle(inst.pipe);
  inst.pipe = INVALID_HANDLE_VALUE;
}

// 1: pending, 0: connected at once, -1: failed.
int issue_connect(PipeInstance& inst) {
  inst.overlapped = {};
  inst.overlapped.hEvent = inst.event;
  if (::ConnectNamedPipe(inst.pipe, &inst.overlapped)) {
    ::SetEvent(inst.event);
    return 0;
  }
  DWORD err = ::GetLastError();
  if (err == ERROR_IO_PENDING) {
    inst.io_pending = true;
    return 1;
  }
  if (err == ERROR_PIPE_CONNECTED) {
    ::SetEvent(inst.event);
    return 0;
  }
  return -1;
}

bool arm_pipe_instance(PipeServer& server, PipeInstance& inst) {
  inst.state = 0;
  inst.io_pending = false;
  inst.broken = false;
  inst.connection_id = 0;
  inst.done = 0;
  inst.expected = 0;
  auto give_up = [&] {
    ::ResetEvent(inst.event);
    inst.broken = true;
    return false;
  };
  if (inst.pipe == INVALID_HANDLE_VALUE) {
    inst.pipe = create_pipe(server, false);
    if (inst.pipe == INVALID_HANDLE_VALUE) return give_up();
  }
  if (issue_connect(inst) >= 0) return true;
  ::DisconnectNamedPipe(inst.pipe);
  if (issue_connect(inst) >= 0) return true;
  close_pipe(inst);
  inst.pipe = create_pipe(server, false);
  if (inst.pipe != INVALID_HANDLE_VALUE && issue_connect(inst) >= 0) return true;
  close_pipe(inst);
  return give_up();
}

void reset_pipe_instance(PipeServer& server, PipeInstance& inst) {
  const std::uint64_t id = inst.connection_id;
  inst.connection_id = 0;
  inst.done = 0;
  inst.expected = 0;
  if (inst.pipe != INVALID_HANDLE_VALUE) {
    ::CancelIoEx(inst.pipe, &inst.overlapped);
    if (inst.io_pending) {
      DWORD n = 0;
      ::GetOverlappedResult(inst.pipe, &inst.overlapped, &n, TRUE);
      inst.io_pending = false;
    }
    ::DisconnectNamedPipe(inst.pipe);
  }
  if (id != 0) {
    // The monitor belongs to its connection: losing the connection departs it.
    IddDevice& d = server.device;
    guarded([&]() -> NTSTATUS {
      std::lock_guard command(d.command_lock);
      bool owned;
      {
        std::lock_guard g(d.state_lock);
        owned = d.monitor_connected && d.owner == id;
      }
      if (owned) disconnect_monitor(d);
      return STATUS_SUCCESS;
    });
  }
  arm_pipe_instance(server, inst);
}

enum class Io { Done, Pending, Dropped };

// Reads or writes the rest of the current phase.
Io transfer(PipeServer& server, PipeInstance& inst, bool write) {
  while (inst.done < inst.expected) {
    ::ResetEvent(inst.event);
    inst.overlapped = {};
    inst.overlapped.hEvent = inst.event;
    std::uint8_t* buf = (write ? inst.reply.data() : inst.request.data()) + inst.done;
    DWORD want = static_cast<DWORD>(inst.expected - inst.done);
    DWORD n = 0;
    BOOL ok = write ? ::WriteFile(inst.pipe, buf, want, &n, &inst.overlapped)
                    : ::ReadFile(inst.pipe, buf, want, &n, &inst.overlapped);
    if (ok) {
      if (n == 0) {
        reset_pipe_instance(server, inst);
        return Io::Dropped;
      }
      inst.done += n;
      continue;
    }
    if (::GetLastError() == ERROR_IO_PENDING) {
      inst.io_pending = true;
      return Io::Pending;
    }
    reset_pipe_instance(server, inst);
    return Io::Dropped;
  }
  return Io::Done;
}

void pipe_client_io(PipeServer& server, PipeInstance& inst) {
  for (;;) {
    if (inst.io_pending) {
      DWORD n = 0;
      if (!::GetOverlappedResult(inst.pipe, &inst.overlapped, &n, FALSE)) {
        if (::GetLastError() == ERROR_IO_INCOMPLETE) return;
        inst.io_pending = false;
        reset_pipe_instance(server, inst);
        return;
      }
      inst.io_pending = false;
      if ((inst.state == 1 || inst.state == 2) && n == 0) {
        reset_pipe_instance(server, inst);
        return;
      }
      inst.done += n;
    }
    switch (inst.state) {
      case 0:
        inst.connection_id = ++server.connections;
        inst.done = 0;
        inst.expected = pipe::kHeaderSize;
        inst.state = 1;
        break;
      case 1: {
        Io io = transfer(server, inst, false);
        if (io != Io::Done) return;
        pipe::Header h = pipe::read_header(inst.request.data());
        if (!pipe::header_acceptable(h)) {
          reset_pipe_instance(server, inst);
          return;
        }
        if (h.length == 0) {
          inst.expected = pipe_dispatch(server.device, inst.connection_id, inst.request, inst.reply);
          inst.state = 3;
          inst.done = 0;
        } else {
          inst.expected = pipe::kHeaderSize + h.length;
          inst.state = 2;
        }
        break;
      }
      case 2: {
        Io io = transfer(server, inst, false);
        if (io != Io::Done) return;
        inst.expected = pipe_dispatch(server.device, inst.connection_id, inst.request, inst.reply);
        inst.state = 3;
        inst.done = 0;
        break;
      }
      case 3: {
        Io io = transfer(server, inst, true);
        if (io != Io::Done) return;
        inst.state = 1;
        inst.expected = pipe::kHeaderSize;
        inst.done = 0;
        break;
      }
      default:
        reset_pipe_instance(server, inst);
        return;
    }
  }
}

void clear_and_rearm(PipeServer& server, PipeInstance& inst) {
  inst.connection_id = 0;
  arm_pipe_instance(server, inst);
}

}  // namespace

const std::wstring& pipe_name() { return name_slot(); }
void set_pipe_name(std::wstring name) { name_slot() = std::move(name); }

std::uint32_t pipe_server_main(IddDevice& d) {
  if (!d.pipe_stop_event) return 0;
  PipeServer server{d};
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(kPipeSddl, SDDL_REVISION_1, &server.descriptor,
                                                              nullptr))
    return 0;

  for (std::uint32_t i = 0; i < kPipeInstances; ++i) {
    PipeInstance& inst = server.instances[server.count];
    inst.event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!inst.event) continue;
    inst.pipe = create_pipe(server, i == 0);
    if (inst.pipe == INVALID_HANDLE_VALUE) {
      ::CloseHandle(inst.event);
      inst.event = nullptr;
      continue;
    }
    ++server.count;
  }
  if (server.count == 0) {
    ::LocalFree(server.descriptor);
    return 0;
  }
  for (std::uint32_t i = 0; i < server.count; ++i) {
    if (!arm_pipe_instance(server, server.instances[i])) {
      server.instances[i].broken = true;
      ::ResetEvent(server.instances[i].event);
    }
  }

  HANDLE waits[1 + kPipeInstances];
  waits[0] = d.pipe_stop_event->native();
  for (std::uint32_t i = 0; i < server.count; ++i) waits[1 + i] = server.instances[i].event;
  for (;;) {
    bool any_broken = false;
    for (std::uint32_t i = 0; i < server.count; ++i) any_broken |= server.instances[i].broken;
    DWORD r = ::WaitForMultipleObjects(1 + server.count, waits, FALSE, any_broken ? kBrokenRetryMs : INFINITE);
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) break;
    if (r == WAIT_TIMEOUT) {
      for (std::uint32_t i = 0; i < server.count; ++i)
        if (server.instances[i].broken) clear_and_rearm(server, server.instances[i]);
      continue;
    }
    if (r > WAIT_OBJECT_0 && r <= WAIT_OBJECT_0 + server.count) {
      PipeInstance& inst = server.instances[r - WAIT_OBJECT_0 - 1];
      ::ResetEvent(inst.event);
      if (inst.broken)
        clear_and_rearm(server, inst);
      else
        pipe_client_io(server, inst);
      continue;
    }
    break;
  }

  for (std::uint32_t i = 0; i < server.count; ++i) {
    PipeInstance& inst = server.instances[i];
    if (inst.pipe != INVALID_HANDLE_VALUE) {
      ::CancelIoEx(inst.pipe, nullptr);
      if (inst.io_pending) {
        DWORD n = 0;
        ::GetOverlappedResult(inst.pipe, &inst.overlapped, &n, TRUE);
      }
      ::DisconnectNamedPipe(inst.pipe);
      close_pipe(inst);
    }
    ::CloseHandle(inst.event);
  }
  ::LocalFree(server.descriptor);
  return 0;
}

}  // namespace slatewing::idd
