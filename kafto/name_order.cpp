// SPDX-License-Identifier: MIT
#include "kafto/name_order.h"

#include "kafto/cmdline.h"

#include <algorithm>
#include <vector>

namespace kafto::program {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t digits_end(std::string_view text, std::size_t at) {
    while (at < text.size() && is_digit(text[at])) ++at;
    return at;
}

// Two runs of digits by their value: without leading zeros, the shorter is the smaller.
int compare_numbers(std::string_view a, std::string_view b) {
    // A run of zeros alone becomes empty, so "0" and "000" are equal and come before every other
    // number.
    const auto significant = [](std::string_view digits) {
        const std::size_t first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
    };
    const std::string_view x = significant(a);
    const std::string_view y = significant(b);
    // Comparing lengths avoids converting to an integer, so long digit runs cannot overflow: "99"
    // precedes "100" because 2 < 3.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

// Zero means equal in value, not identical: "F01" and "F1" give 0, so the caller needs a
// tie-break.
int compare_natural(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            const std::size_t a_end = digits_end(a, i);
            const std::size_t b_end = digits_end(b, j);
            // Equal numbers may differ in length, so each index skips its own run: "F01B" and
            // "F1A" go on at 3 and 2, where B decides.
            if (const int c = compare_numbers(a.substr(i, a_end - i), b.substr(j, b_end - j)))
                return c;
            i = a_end;
            j = b_end;
            continue;
        }
        // Unsigned, so that bytes from 0x80 up sort after ASCII even where char is signed, as
        // std::string compares them.
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[j]);
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    // What is left counts, not the whole sizes, which leading zeros would distort.
    const std::size_t a_rest = a.size() - i;
    const std::size_t b_rest = b.size() - j;
    if (a_rest != b_rest) return a_rest < b_rest ? -1 : 1;
    return 0;
}

} // namespace

bool byte_order_before(const std::string& a, const std::string& b) {
    const std::string ua = upper_case(a);
    const std::string ub = upper_case(b);
    if (ua != ub) return ua < ub;
    return a < b;
}

bool natural_order_before(const std::string& a, const std::string& b) {
    if (const int c = compare_natural(upper_case(a), upper_case(b))) return c < 0;
    return byte_order_before(a, b);
}

std::optional<OrderDifference> natural_order_difference(std::span<const std::string> sorted) {
    std::vector<std::string> natural(sorted.begin(), sorted.end());
    std::stable_sort(natural.begin(), natural.end(), natural_order_before);
    // For F1, F10, F2 the natural order is F1, F2, F10; they part at index 1, giving F10 and F2.
    const auto [by_bytes, by_number] = std::mismatch(sorted.begin(), sorted.end(), natural.begin());
    if (by_bytes == sorted.end()) return std::nullopt;
    return OrderDifference{*by_bytes, *by_number};
}

} // namespace kafto::program
