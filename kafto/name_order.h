// SPDX-License-Identifier: MIT
// The orders a run's input names may take: byte order of the upper-cased names, as always,
// or natural order, in which runs of digits compare as numbers, for names whose numbers
// were not padded with zeros (F1, F2, F10 rather than F1, F10, F2).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kafto::program {

// Byte order of the upper-cased names, so that the order does not depend on the case the
// files happen to have (A10.TGA before A2.TGA, a1.tga before A2.TGA); equal keys fall back to
// the names as found, which keeps the order total.
bool byte_order_before(const std::string& a, const std::string& b);

// Natural order of the upper-cased names: digit runs compare by their value (F2 before
// F10), everything else by its bytes. Names of equal value ("F01", "F1") fall back to byte
// order.
bool natural_order_before(const std::string& a, const std::string& b);

// For names in byte order: the first place where natural order would differ, as the pair
// (the name there, the name natural order puts there instead). Nothing when the two agree.
struct OrderDifference {
    std::string first;  // comes first by its bytes...
    std::string second; // ...though its number is smaller
};
std::optional<OrderDifference> natural_order_difference(std::span<const std::string> sorted);

} // namespace kafto::program
