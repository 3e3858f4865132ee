#include "host/shell/key_translation.hpp"

#include <array>
#include <utility>

namespace slatewing::host {
namespace {

constexpr int kFirst = 8;
constexpr int kLast = 222;
constexpr int kCount = kLast - kFirst + 1;  // 215

struct Table {
  std::array<std::uint8_t, kCount> present{};
  std::array<std::uint8_t, kCount> code{};
};

constexpr Table make_table() {
  Table t;
  auto put = [&t](int vk, int code) {
    t.present[vk - kFirst] = 1;
    t.code[vk - kFirst] = static_cast<std::uint8_t>(code);
  };
  put(0x08, 51);
  put(0x09, 48);
  put(0x0D, 36);
  put(0x1B, 53);
  put(0x20, 49);
  put(0x25, 123);
  put(0x26, 126);
  put(0x27, 124);
  put(0x28, 125);
  put(0x2E, 117);
  constexpr int digits[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
  for (int i = 0; i < 10; ++i) put(0x30 + i, digits[i]);
  constexpr int letters[] = {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46,
                             45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6};
  for (int i = 0; i < 26; ++i) put(0x41 + i, letters[i]);
  put(0xBA, 41);
  put(0xBB, 24);
  put(0xBC, 43);
  put(0xBD, 27);
  put(0xBE, 47);
  put(0xBF, 44);
  put(0xC0, 50);
  put(0xDB, 33);
  put(0xDC, 42);
  put(0xDD, 30);
  put(0xDE, 39);
  return t;
}

constexpr Table kTable = make_table();

}  // namespace

std::optional<std::uint16_t> apple_key_code(std::uint16_t vk) noexcept {
  if (vk < kFirst || vk > kLast) return std::nullopt;
  const std::size_t i = vk - kFirst;
  if (!kTable.present[i]) return std::nullopt;
  return kTable.code[i];
}

}  // namespace slatewing::host
