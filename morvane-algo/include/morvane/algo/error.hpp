#pragma once
// What a kernel entry returns: success, or one of three errors whose message is only
// formatted when somebody asks for it.

#include <cstdint>
#include <string>

namespace morvane::algo {

enum class ErrorKind : std::uint8_t { none, length_mismatch, invalid_parameter, invalid_period };

class [[nodiscard]] Status {
 public:
  constexpr Status() noexcept = default;

  static constexpr Status length_mismatch(std::uint64_t result_len, std::uint64_t input_len) noexcept {
    return Status(ErrorKind::length_mismatch, nullptr, result_len, input_len);
  }
  // `text` is a literal; the message is "invalid parameter: " followed by it.
  static constexpr Status invalid_parameter(const char* text) noexcept {
    return Status(ErrorKind::invalid_parameter, text, 0, 0, false);
  }
  // The message is "invalid period: " followed by `text` and then `value` in decimal.
  static constexpr Status invalid_period(const char* text, std::uint64_t value) noexcept {
    return Status(ErrorKind::invalid_period, text, value, 0, true);
  }

  constexpr bool ok() const noexcept { return kind_ == ErrorKind::none; }
  constexpr explicit operator bool() const noexcept { return ok(); }
  constexpr ErrorKind kind() const noexcept { return kind_; }

  std::string message() const;

 private:
  constexpr Status(ErrorKind kind, const char* text, std::uint64_t a, std::uint64_t b,
                   bool with_number = false) noexcept
      : kind_(kind), with_number_(with_number), text_(text), a_(a), b_(b) {}

  ErrorKind kind_ = ErrorKind::none;
  bool with_number_ = false;
  const char* text_ = nullptr;
  std::uint64_t a_ = 0, b_ = 0;
};

inline constexpr Status kOk{};

// Every series of a call must have the length of `r`; the error names `r` and `reported`.
template <class... Lens>
constexpr Status check_lengths(std::size_t r_len, std::size_t reported, Lens... others) noexcept {
  bool same = r_len == reported && ((others == r_len) && ...);
  return same ? kOk : Status::length_mismatch(r_len, reported);
}

}  // namespace morvane::algo
