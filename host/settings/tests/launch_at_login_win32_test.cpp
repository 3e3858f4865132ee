#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"
#include "base/win32_handle.hpp"
#include "host/settings/launch_at_login.hpp"

using namespace slatewing;
using host::login_start;
using host::login_start_enabled;

namespace {

const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* kName = L"Slatewing Orlen";

struct RegQuery {
  DWORD exit_code = 0;
  std::string output;
};

// Wine's own reg.exe is the independent reader of what the program wrote.
// Its output goes to a file, not a pipe: under Wine a console helper can
// inherit a pipe's write end and keep it open long after reg.exe has exited.
RegQuery reg_query() {
  RegQuery q;
  wchar_t dir[MAX_PATH], file[MAX_PATH];
  ::GetTempPathW(MAX_PATH, dir);
  ::GetTempFileNameW(dir, L"reg", 0, file);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  win32::UniqueHandle out(::CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
  win32::UniqueHandle none(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                         OPEN_EXISTING, 0, nullptr));
  if (!out) {
    ADD_FAILURE() << "no output file: " << ::GetLastError();
    return q;
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out.get();
  si.hStdError = out.get();
  si.hStdInput = none.get();
  std::wstring cmd = std::wstring(L"reg.exe query \"HKCU\\") + kKey + L"\" /v \"" + kName + L"\"";
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "reg.exe did not start: " << ::GetLastError();
    return q;
  }
  win32::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  ::WaitForSingleObject(process.get(), 30000);
  ::GetExitCodeProcess(process.get(), &q.exit_code);
  out.reset();
  win32::UniqueHandle in(::CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  char buf[4096];
  DWORD n = 0;
  while (in && ::ReadFile(in.get(), buf, sizeof buf, &n, nullptr) && n > 0) q.output.append(buf, n);
  in.reset();
  ::DeleteFileW(file);
  return q;
}

// The data column of the value's line: "    Slatewing Orlen    REG_SZ    <data>".
std::string reg_data(const std::string& output, std::string_view type) {
  auto at = output.find("Slatewing Orlen");
  if (at == std::string::npos) return "<no value line>";
  auto line_end = output.find_first_of("\r\n", at);
  std::string line = output.substr(at, line_end == std::string::npos ? std::string::npos : line_end - at);
  auto t = line.find(type);
  if (t == std::string::npos) return "<no " + std::string(type) + ">";
  return line.substr(line.find_first_not_of(' ', t + type.size()));
}

void set_raw(DWORD type, const std::wstring& data) {
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kName, type, data.c_str(),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// One case for the whole sequence: the value is shared by every process of
// this prefix, so splitting it would let parallel cases race.
TEST(LaunchAtLogin, SetsReadsAndRemovesTheRunValue) {
  auto exe = host::current_exe_path();
  ASSERT_TRUE(exe);
  EXPECT_FALSE(exe->starts_with("\\\\?\\"));
  const std::string command = "\"" + *exe + "\" --minimized";

  ASSERT_TRUE(login_start(false));
  EXPECT_EQ(login_start_enabled(), false);
  EXPECT_NE(reg_query().exit_code, 0u);

  ASSERT_TRUE(login_start(true));
  EXPECT_EQ(login_start_enabled(), true);
  auto q = reg_query();
  EXPECT_EQ(q.exit_code, 0u) << q.output;
  EXPECT_EQ(reg_data(q.output, "REG_SZ"), command) << q.output;

  // Stored as REG_SZ with its NUL, the byte count including it.
  DWORD type = 0, bytes = 0;
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, kKey, kName, RRF_RT_ANY, &type, nullptr, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(bytes, (utf8::to_wide(command)->size() + 1) * sizeof(wchar_t));

  // Entries that are not exactly this program's command read as false and stay.
  auto wide_command = *utf8::to_wide(command);
  std::wstring upper = wide_command;
  for (auto& c : upper) c = static_cast<wchar_t>(::towupper(c));
  const std::wstring others[] = {
      L"\"C:\\Moved\\slatewing-orlen.exe\" --minimized",
      upper,
      wide_command.substr(0, wide_command.size() - std::wstring_view(L" --minimized").size()),
      wide_command + L" --verbose",
      wide_command.substr(1, wide_command.find(L'"', 1) - 1) + L" --minimized",  // unquoted
  };
  for (const auto& other : others) {
    set_raw(REG_SZ, other);
    EXPECT_EQ(login_start_enabled(), false) << utf8::from_wide(other);
  }
  EXPECT_EQ(reg_data(reg_query().output, "REG_SZ"), utf8::from_wide(others[4]));

  // Not a plain string: the query fails and the caller keeps its setting.
  set_raw(REG_EXPAND_SZ, wide_command);
  EXPECT_FALSE(login_start_enabled());
  DWORD number = 1;
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, kName, REG_DWORD, &number, sizeof number), ERROR_SUCCESS);
  EXPECT_FALSE(login_start_enabled());

  // A lone surrogate is not text.
  set_raw(REG_SZ, std::wstring(L"\"C:\\x") + wchar_t(0xD800) + L".exe\" --minimized");
  auto bad = login_start_enabled();
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().message().empty());

  // Switching on again repairs whatever was there.
  ASSERT_TRUE(login_start(true));
  EXPECT_EQ(login_start_enabled(), true);

  ASSERT_TRUE(login_start(false));
  ASSERT_TRUE(login_start(false));  // removing an absent value is fine
  EXPECT_EQ(login_start_enabled(), false);
  auto gone = reg_query();
  EXPECT_NE(gone.exit_code, 0u) << gone.output;
  EXPECT_EQ(gone.output.find("Slatewing Orlen    REG_SZ"), std::string::npos) << gone.output;
}

}  // namespace
