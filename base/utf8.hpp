#pragma once
// UTF-8 text helpers shared by the protocol, the settings store and the shell.
// Everything here is strict: invalid sequences are reported, never guessed at.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace slatewing::utf8 {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, <= U+10FFFF).
bool is_valid(std::string_view text) noexcept;

// Number of code points, or nullopt when `text` is not valid UTF-8.
std::optional<std::size_t> code_point_count(std::string_view text) noexcept;

// Decodes the code point at `pos` and advances `pos`; nullopt on a bad sequence.
std::optional<char32_t> next(std::string_view text, std::size_t& pos) noexcept;

// Appends `cp` as UTF-8 (U+FFFD for values that are not scalar values).
void append(std::string& out, char32_t cp);

// Unicode White_Space property.
bool is_white_space(char32_t cp) noexcept;

// Removes White_Space code points from both ends of valid UTF-8 text.
std::string_view trim(std::string_view text) noexcept;

// `text` in double quotes with quotes and backslashes escaped: how error
// texts show a string they carry.
std::string quoted(std::string_view text);

// UTF-16 conversions. to_utf16 fails on invalid UTF-8; from_utf16 replaces
// unpaired surrogates with U+FFFD, which is what a user sees in Windows anyway.
std::optional<std::u16string> to_utf16(std::string_view text);
std::string from_utf16(std::u16string_view text);

// Strict: nullopt when `text` holds an unpaired surrogate.
std::optional<std::string> from_utf16_strict(std::u16string_view text);

// Lossy: each byte that does not start a valid sequence becomes U+FFFD.
std::string repair(std::string_view text);

#ifdef _WIN32
// wchar_t is UTF-16 on Windows.
std::optional<std::wstring> to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);
std::optional<std::string> from_wide_strict(std::wstring_view text);
#endif

// The system's own strings (paths, environment values): UTF-16 on Windows,
// bytes elsewhere.
#ifdef _WIN32
using NativeString = std::wstring;
#else
using NativeString = std::string;
#endif
using NativeStringView = std::basic_string_view<NativeString::value_type>;
// Strict: nullopt when the value is not Unicode text.
std::optional<std::string> from_native(NativeStringView text);
// For display and for names made from a path: what is not Unicode becomes U+FFFD.
std::string from_native_lossy(NativeStringView text);

}  // namespace slatewing::utf8
