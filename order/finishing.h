#pragma once

#include <array>
#include <cstdint>
#include <string>

// The fifteen finishing options, in their fixed order. Option k is byte k of a
// line's slot in the finishing flags and has the check box CheckBox(20 + k).
namespace order {

inline constexpr int kOptionCount = 15;
inline constexpr int kSlotBytes = 20;

struct FinishingOption {
  const char* caption;  // code page 950
  const char* hint;     // code page 950; empty when the option has no hint
};

extern const FinishingOption FinishingOptions[kOptionCount];

// One line's slot: bytes 0 to 14 are the options (1 chosen, 0 not), 15 to 19 stay 0.
using FinishSlot = std::array<std::uint8_t, kSlotBytes>;
// The ticked states the check boxes take for one line, in option order.
using FinishStates = std::array<bool, kOptionCount>;

}  // namespace order
