/*
 * Reads raw facts about windows and processes from Windows and turns a file chosen in the shell's
 * open dialog into a picked application. The backend only reports what it finds; deciding which
 * windows count is left to the functions that take a backend. A foreground window, title or image
 * path that cannot be read comes back as an absent value. The dialog runs in a fixed order of
 * create, configure, show and read the result, and small owners free its COM objects and strings
 * on every return.
 */
#include <windows.h>
#include <shobjidl.h>

#include "base/utf8.hpp"
#include "base/win32_handle.hpp"
#include "host/input/foreground_app.hpp"
#include "host/input/own_processes.hpp"

namespace slatewing::host {

namespace {

// The buffer size counts the terminating null, so 512 units hold at most 511 characters. A result
// of 0 means an empty text or a failure, and both become absent.
std::optional<std::string> window_text(HWND window, int buffer_units) {
  std::wstring buf(static_cast<std::size_t>(buffer_units), L'\0');
  const int n = ::GetWindowTextW(window, buf.data(), buffer_units);
  if (n < 1) return std::nullopt;
  return utf8::from_wide(std::wstring_view(buf.data(), static_cast<std::size_t>(n)));
}

bool is_utf16(std::wstring_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Steps over the low half of a valid pair, which the lone-surrogate test below would
      // otherwise reject: D83D DE00 passes, D83D alone does not.
      ++i;
      continue;
    }
    if (u >= 0xD800 && u <= 0xDFFF) return false;
  }
  return true;
}

DWORD window_pid(HWND window) {
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  return pid;
}

class Win32WindowBackend final : public WindowBackend {
 public:
  std::uint32_t own_process_id() override { return ::GetCurrentProcessId(); }
  bool started_by_host(std::uint32_t pid) override { return own_processes().contains(pid); }

  std::optional<WindowFacts> foreground_window() override {
    HWND window = ::GetForegroundWindow();
    if (!window) return std::nullopt;
    // Only pid and title are filled here; the other fields keep their defaults and say nothing
    // about this window.
    WindowFacts f;
    f.pid = window_pid(window);
    f.title = window_text(window, 512);
    return f;
  }

  std::vector<WindowFacts> top_level_windows() override {
    std::vector<WindowFacts> out;
    // A failing EnumWindows keeps what it reached.
    ::EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
          auto& list = *reinterpret_cast<std::vector<WindowFacts>*>(param);
          WindowFacts f;
          f.visible = ::IsWindowVisible(window) != FALSE;
          f.owned = ::GetWindow(window, GW_OWNER) != nullptr;
          f.tool_window = (static_cast<DWORD>(::GetWindowLongW(window, GWL_EXSTYLE)) & WS_EX_TOOLWINDOW) != 0;
          f.title_length = ::GetWindowTextLengthW(window);
          f.pid = window_pid(window);
          // One unit more than the length leaves room for the terminator. A length of 300 is cut
          // to 257 units, which is 256 characters.
          if (f.visible && !f.owned && !f.tool_window && f.title_length > 0)
            f.title = window_text(window, std::min(f.title_length + 1, 257));
          list.push_back(std::move(f));
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
  }

  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    wchar_t path[1024];
    // Goes in as the buffer's capacity and comes back as the characters written, without the
    // terminator.
    DWORD length = static_cast<DWORD>(std::size(path));
    if (!::QueryFullProcessImageNameW(process.get(), 0, path, &length) || length == 0) return std::nullopt;
    return utf8::from_wide(std::wstring_view(path, length));
  }
};

template <class T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  // Releases nothing first, so it must be called on an empty pointer; a held one would leak.
  T** out() { return &p; }
};

struct CoTaskString {
  wchar_t* p = nullptr;
  CoTaskString() = default;
  CoTaskString(const CoTaskString&) = delete;
  CoTaskString& operator=(const CoTaskString&) = delete;
  ~CoTaskString() { ::CoTaskMemFree(p); }
};

}  // namespace

WindowBackend& win32_window_backend() {
  static Win32WindowBackend backend;
  return backend;
}

PickResult pick_app(void* owner_window) {
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.out()))))
    return {};
  const COMDLG_FILTERSPEC filter{L"Applications (*.exe)", L"*.exe"};
  dialog->SetFileTypes(1, &filter);
  FILEOPENDIALOGOPTIONS options = 0;
  if (SUCCEEDED(dialog->GetOptions(&options))) dialog->SetOptions(options | FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST);
  dialog->SetDefaultExtension(L"exe");
  // Closing the dialog by Cancel also arrives as a failure code, so it shares this path with real
  // errors.
  if (FAILED(dialog->Show(static_cast<HWND>(owner_window)))) return {};

  PickResult unusable{PickResult::Outcome::Unusable, std::nullopt};
  ComPtr<IShellItem> item;
  if (FAILED(dialog->GetResult(item.out()))) return unusable;
  CoTaskString path;
  // A path that is not valid UTF-16 names no file we could match later.
  if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path.p)) || !path.p || !is_utf16(path.p)) return unusable;
  // The dialog's filter limits only what is listed, and a typed name can be anything, so the
  // extension is tested here.
  auto app = picked_app_from_path(utf8::from_wide(path.p));
  if (!app) return unusable;
  return {PickResult::Outcome::Picked, std::move(app)};
}

}  // namespace slatewing::host
