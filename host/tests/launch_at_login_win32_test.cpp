#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"
#include "base/win32_handle.hpp"
#include "host/launch_at_login.hpp"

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
RegQuery reg_query() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  EXPECT_TRUE(::CreatePipe(&read_end, &write_end, &sa, 0));
  win32::UniqueHandle reader(read_end), writer(write_end);
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = write_end;
  si.hStdError = write_end;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  std::wstring cmd = std::wstring(L"reg.exe query \"HKCU\\") + kKey + L"\" /v \"" + kName + L"\"";
  PROCESS_INFORMATION pi{};
  RegQuery q;
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
    ADD_FAILURE() << "reg.exe did not start: " << ::GetLastError();
    return q;
  }
  win32::UniqueHandle process(pi.hProcess), thread(pi.hThread);
  writer.reset();  // our copy, so the read ends when reg.exe exits
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(reader.get(), buf, sizeof buf, &n, nullptr) && n > 0) q.output.append(buf, n);
  ::WaitForSingleObject(process.get(), 30000);
  ::GetExitCodeProcess(process.get(), &q.exit_code);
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
      L"\"C:\\Moved\\slatewing_orlen.exe\" --minimized",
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
