#pragma once
// Forwards the library's debug records to Python's logging, under the logger
// "morvane.algo_impl". Checking whether debug records are wanted costs one dictionary look-up
// in the common case, so a computing call in a tight loop does not pay for logging.

#include <string_view>

#include "python.hpp"

namespace morvane::binding {

// Looks the logger up; called once when the module executes.
bool install_log_bridge();

// Whether a debug record would be handled; -1 with an exception set if logging raised.
int debug_enabled();

// Hands `message` to the logger at debug level; false with an exception set if logging raised.
bool log_debug(std::string_view message);

}  // namespace morvane::binding
