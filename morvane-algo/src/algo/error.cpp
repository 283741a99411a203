/*
 * Builds the readable text of a Status from its error kind, its two numbers and its text, giving
 * an empty string for no error.
 */
#include "morvane/algo/error.hpp"

namespace morvane::algo {

std::string Status::message() const {
  switch (kind_) {
    case ErrorKind::none:
      return {};
    case ErrorKind::length_mismatch:
      return "result length (" + std::to_string(a_) + ") should be the same as as input length (" +
             std::to_string(b_) + ")";
    case ErrorKind::invalid_parameter:
      return std::string("invalid parameter: ") + text_;
    case ErrorKind::invalid_period:
      // The number a_ follows the text only when with_number_ is set.
      return std::string("invalid period: ") + text_ + (with_number_ ? std::to_string(a_) : "");
  }
  // Reached only by a kind value outside the four cases above.
  return {};
}

}  // namespace morvane::algo
