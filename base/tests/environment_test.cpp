/*
 * Walks one environment variable through unset, empty, long and undecodable values, comparing the
 * raw native string with its UTF-8 text. The steps share the process environment, so their order
 * matters and the last one unsets the name.
 */
#include "base/environment.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

using namespace slatewing;

namespace {

constexpr const char* kName = "SLATEWING_ENVIRONMENT_TEST";

// Null removes the variable, which differs from setting it empty.
void set(const utf8::NativeString* value) {
#ifdef _WIN32
  ASSERT_TRUE(::SetEnvironmentVariableW(L"SLATEWING_ENVIRONMENT_TEST", value ? value->c_str() : nullptr));
#else
  if (value) ASSERT_EQ(::setenv(kName, value->c_str(), 1), 0);
  else ASSERT_EQ(::unsetenv(kName), 0);
#endif
}

// Widens character by character, which is right for ASCII only.
utf8::NativeString native(const char* ascii) {
  std::string_view a(ascii);
  return utf8::NativeString(a.begin(), a.end());
}

}  // namespace

TEST(Environment, UnsetEmptySetAndNotText) {
  set(nullptr);
  EXPECT_FALSE(env::raw(kName));
  EXPECT_FALSE(env::text(kName));

  const auto empty = native("");
  set(&empty);
  ASSERT_TRUE(env::raw(kName));
  EXPECT_TRUE(env::raw(kName)->empty());
  EXPECT_EQ(env::text(kName), "");

  // Longer than the first buffer the Windows half tries.
  const auto value = native(std::string(300, 'v').c_str());
  set(&value);
  EXPECT_EQ(env::raw(kName), value);
  EXPECT_EQ(env::text(kName), std::string(300, 'v'));

#ifdef _WIN32
  // A lone surrogate has no UTF-8 form.
  const utf8::NativeString bad = L"a\xD800";
#else
  // A lead byte without its continuation: raw() returns it unchanged, text() gives nothing.
  const utf8::NativeString bad = "a\xC3";
#endif
  set(&bad);
  EXPECT_EQ(env::raw(kName), bad);
  EXPECT_FALSE(env::text(kName));
  set(nullptr);
}
