#include <windows.h>

#include "host/input/pen_injector.hpp"

namespace slatewing::host {

namespace {

Win32Error last_error() { return {static_cast<std::uint32_t>(::GetLastError())}; }

class Win32PenBackend final : public PenBackend {
 public:
  // Bound at run time: a static import would keep the program from loading
  // on Windows before 1809 and under Wine, which lack these functions.
  Win32PenBackend() {
    if (HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
      create_ = proc<Create>(user32, "CreateSyntheticPointerDevice");
      inject_ = proc<Inject>(user32, "InjectSyntheticPointerInput");
      destroy_ = proc<Destroy>(user32, "DestroySyntheticPointerDevice");
    }
  }

  Result<PenDevice, Win32Error> create_pen_device() override {
    if (!create_ || !inject_ || !destroy_) return fail(Win32Error{ERROR_PROC_NOT_FOUND});
    HSYNTHETICPOINTERDEVICE device = create_(PT_PEN, 1, POINTER_FEEDBACK_NONE);
    if (!device) return fail(last_error());
    return static_cast<PenDevice>(reinterpret_cast<std::uintptr_t>(device));
  }

  Status<Win32Error> inject_pen_frame(PenDevice device, const PenFrame& frame) override {
    POINTER_TYPE_INFO info{};
    info.type = PT_PEN;
    POINTER_PEN_INFO& pen = info.penInfo;
    pen.pointerInfo.pointerType = PT_PEN;
    pen.pointerInfo.pointerFlags = frame.pointer_flags;
    pen.pointerInfo.ptPixelLocation = {frame.position.x, frame.position.y};
    pen.penFlags = frame.eraser ? PEN_FLAG_ERASER : PEN_FLAG_NONE;
    pen.penMask = PEN_MASK_PRESSURE | PEN_MASK_ROTATION | PEN_MASK_TILT_X | PEN_MASK_TILT_Y;
    pen.pressure = frame.pressure;
    pen.rotation = frame.rotation;
    pen.tiltX = frame.tilt_x;
    pen.tiltY = frame.tilt_y;
    if (inject_(handle(device), &info, 1)) return {};
    return fail(last_error());
  }

  void destroy_pen_device(PenDevice device) override {
    if (destroy_) destroy_(handle(device));
  }

  Status<Win32Error> send_mouse(const MouseInput& input) override {
    INPUT in{};
    in.type = INPUT_MOUSE;
    switch (input.action) {
      case MouseInput::Action::AbsoluteMove:
        in.mi.dx = input.dx;
        in.mi.dy = input.dy;
        in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
        break;
      case MouseInput::Action::LeftDown: in.mi.dwFlags = MOUSEEVENTF_LEFTDOWN; break;
      case MouseInput::Action::LeftUp: in.mi.dwFlags = MOUSEEVENTF_LEFTUP; break;
    }
    if (::SendInput(1, &in, sizeof in) == 1) return {};
    return fail(last_error());
  }

  void set_cursor_pos(PixelPoint position) override { ::SetCursorPos(position.x, position.y); }

  VirtualScreen virtual_screen() override {
    return {::GetSystemMetrics(SM_XVIRTUALSCREEN), ::GetSystemMetrics(SM_YVIRTUALSCREEN),
            ::GetSystemMetrics(SM_CXVIRTUALSCREEN), ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  }

 private:
  using Create = decltype(&::CreateSyntheticPointerDevice);
  using Inject = decltype(&::InjectSyntheticPointerInput);
  using Destroy = decltype(&::DestroySyntheticPointerDevice);

  template <class F>
  static F proc(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  }

  static HSYNTHETICPOINTERDEVICE handle(PenDevice d) {
    return reinterpret_cast<HSYNTHETICPOINTERDEVICE>(static_cast<std::uintptr_t>(d));
  }

  Create create_ = nullptr;
  Inject inject_ = nullptr;
  Destroy destroy_ = nullptr;
};

}  // namespace

PenBackend& win32_pen_backend() {
  static Win32PenBackend backend;
  return backend;
}

}  // namespace slatewing::host
