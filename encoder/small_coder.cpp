// SPDX-License-Identifier: MIT
#include "encoder/small_coder.h"

#include "encoder/word_bits.h"
#include "format/format.h"
#include "format/records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

namespace kafto::encoder {
namespace {

using format::bank_count;
using format::bank_range;
using format::chunk_header_size;
using format::chunk_prefix_size;
using format::delta_chunk;
using format::first_frame_chunk;
using format::frame_header_size;
using format::last_bank;
using format::max_literal;
using format::max_run;
using format::max_skip_byte;

// Bytes of a chunk's payload, as the choice counts them. Every packet of a delta chunk has a
// skip byte in front; a skip beyond a skip byte's reach adds a skip word and the count word
// of the packet group it opens.
struct Costs {
    std::int32_t run;              // a whole run packet
    std::int32_t literal_overhead; // a literal packet before its words
    std::int32_t long_skip;        // what a skip word adds
};
constexpr std::int32_t count_word_bytes = 2;
constexpr Costs first_frame_costs = {3, 1, 0};
constexpr Costs delta_costs = {1 + 3, 1 + 1, 2 + 2};

constexpr std::int32_t unreachable = std::numeric_limits<std::int32_t>::max() / 4;

// The longest window of the choice: a skip byte's reach and the position it starts from.
constexpr std::size_t ring_size = 512;
static_assert(ring_size >= max_skip_byte + 3);

// Sliding-window minimum over positions pushed in increasing order: a ring of the positions
// whose values no later position beats, their values increasing from the front; the caller
// lets the positions before its window go from the front.
class WindowMinimum {
  public:
    void clear() { head_ = tail_ = 0; }
    bool empty() const { return head_ == tail_; }

    void push(std::uint32_t position, std::int32_t value) {
        while (tail_ != head_ && value_[(tail_ - 1) % ring_size] >= value) --tail_;
        position_[tail_ % ring_size] = position;
        value_[tail_ % ring_size] = value;
        ++tail_;
    }

    // Whether the front is a position before `from`.
    bool front_before(std::uint32_t from) const {
        return head_ != tail_ && position_[head_ % ring_size] < from;
    }
    void pop_front() { ++head_; }

    std::uint32_t front_position() const { return position_[head_ % ring_size]; }
    std::int32_t front_value() const { return empty() ? unreachable : value_[head_ % ring_size]; }

  private:
    std::array<std::uint32_t, ring_size> position_;
    std::array<std::int32_t, ring_size> value_;
    // 64-bit, so that the compiler need not read them again after every store of a 32-bit cost
    // (which may alias a 32-bit counter).
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

// How the cheapest way to a position got there: for a packet ending at the position, its
// length and kind; for being ready to begin a packet there, the length of the skip before.
constexpr std::uint16_t run_flag = 0x8000;

// What the choice for one bank works with; one for all banks of a frame.
struct Choice {
    BankPixels bank;
    PacketLimits limits;
    const std::uint64_t* to_code;                // bit i: pixel i must be coded
    std::array<std::uint16_t, 32768 + 1> ending; // at k: the packet [k - length, k)
    std::array<std::uint16_t, 32768 + 1> skip;   // at k: the skip [k - skip, k) before one
    std::array<std::int32_t, 32768 + 1> ready;   // at k: the cheapest way to be ready there
    WindowMinimum literals;
    WindowMinimum skips;

    void start(const BankPixels& b, const PacketLimits& l, const std::uint64_t* bits) {
        bank = b;
        limits = l;
        to_code = bits;
        literals.clear();
        skips.clear();
    }

    bool must_code(std::size_t pixel) const { return to_code[pixel / 64] >> (pixel % 64) & 1; }
};

// The position `by` before k, or 0.
std::uint32_t back_by(std::uint32_t k, std::size_t by) {
    return k > by ? k - static_cast<std::uint32_t>(by) : 0;
}

// Whether any bit of the n-bit map is set.
bool any_bit(const std::uint64_t* bits, std::size_t n) {
    return find_bit(bits, 0, n, true) < n;
}

// The position after the last pixel to code, 0 when there is none.
std::size_t coded_end(const std::uint64_t* bits, std::size_t n) {
    for (std::size_t word = (n + 63) / 64; word-- > 0;)
        if (bits[word] != 0) return word * 64 + 64 - std::countl_zero(bits[word]);
    return 0;
}

// Ready at k after a skip: from a packet end within a skip byte's reach (the skips window),
// or from the cheapest end beyond it with a skip word. The ends that fall out of the window
// go to the one beyond.
std::int32_t ready_after_skip(Choice& c, std::uint32_t k, std::int32_t& far_value,
                              std::uint32_t& far_position) {
    for (; c.skips.front_before(back_by(k, c.limits.longest_skip_byte)); c.skips.pop_front()) {
        if (c.skips.front_value() < far_value) {
            far_value = c.skips.front_value();
            far_position = c.skips.front_position();
        }
    }
    const std::int32_t near = c.skips.front_value();
    const std::int32_t far = far_value + delta_costs.long_skip;
    c.skip[k] =
        static_cast<std::uint16_t>(k - (near <= far ? c.skips.front_position() : far_position));
    return near <= far ? near : far;
}

// A stretch of pixels not to code that a skip byte reaches across, from a, just after a
// packet: being ready costs as much at every position of it as at a (no later packet end
// costs less, and the skip is free), so no packet needs to end inside it, and a literal
// that began before it or inside it costs no less than one that begins at its end. The
// positions are settled at once; a run may still begin before it and cross it. Returns
// the stretch's end, or a itself where the stretch is longer.
std::size_t past_short_stretch(Choice& c, std::size_t a, std::size_t end, std::int32_t ready,
                               std::size_t& runs_from) {
    const std::size_t b = find_bit(c.to_code, a, end, true);
    if (b - a > c.limits.longest_skip_byte) return a;
    const std::uint16_t* px = c.bank.current;
    c.ready[a] = ready;
    for (std::size_t k = a + 1; k <= b; ++k) {
        c.ready[k] = ready;
        c.skip[k] = static_cast<std::uint16_t>(k - a);
        if (px[k - 1] != px[k - 2]) runs_from = k - 1;
    }
    c.literals.clear();
    return b;
}

// Where a run from the start of a stretch of equal pixels to code is the cheapest packet end
// at k, it is the cheapest at every position after k up to 127 pixels from its start: a
// literal that begins inside the stretch costs at least as much, and one that began before it
// only grows. Settles those positions at once and returns the last.
template <bool delta>
std::size_t run_on(Choice& c, std::size_t k, std::size_t end, std::size_t runs_from,
                   std::int32_t cost) {
    const std::uint16_t* px = c.bank.current;
    const std::uint16_t value = px[k - 1];
    const std::size_t last = std::min(end, runs_from + c.limits.longest_run);
    c.ready[k] = cost;
    for (; k < last && px[k] == value && (!delta || c.must_code(k)); ++k) {
        c.ending[k + 1] = static_cast<std::uint16_t>((k + 1 - runs_from) | run_flag);
        c.ready[k + 1] = cost;
        c.skip[k + 1] = 0;
    }
    return k;
}

// Where a literal is the cheapest packet end at k, and the pixels after k each differ from the
// one before (so that no run there is longer than one pixel and costs less), the literal
// grows by one word a pixel as the cheapest end, 2 bytes each, while it may. Settles those
// positions at once and returns the last.
template <bool delta>
std::size_t literal_on(Choice& c, std::size_t k, std::size_t end, std::size_t first,
                       std::int32_t cost, std::size_t& runs_from) {
    const std::uint16_t* px = c.bank.current;
    const std::size_t last = std::min(end, first + c.limits.longest_literal);
    c.ready[k] = cost;
    for (; k < last && px[k] != px[k - 1] && (!delta || c.must_code(k)); ++k) {
        cost += 2;
        runs_from = k;
        c.ending[k + 1] = static_cast<std::uint16_t>(k + 1 - first);
        c.ready[k + 1] = cost;
        c.skip[k + 1] = 0;
    }
    return k;
}

// In a stretch of pixels not to code from k on, the first position from which a smallest
// choice may begin a packet that reaches out of it: a literal begun 2 or more pixels before
// its end costs no less than one begun at its end after a skip word (its words cost 4 more,
// the skip word at most 4), and a run crosses its end only from within the stretch of equal
// pixels that runs into it, at most 127 back.
std::size_t packets_out_from(const Choice& c, std::size_t k, std::size_t end) {
    const std::size_t b = find_bit(c.to_code, k, end, true);
    if (b < k + 1) return k;
    const std::uint16_t* px = c.bank.current;
    const std::size_t run_reach = b > c.limits.longest_run ? b - c.limits.longest_run : 0;
    std::size_t equal_from = b - 1;
    while (equal_from > std::max(k, run_reach) && px[equal_from - 1] == px[b - 1]) --equal_from;
    const std::size_t run_from = px[b] == px[b - 1] ? std::max(run_reach, equal_from) : b;
    return std::min(b - 1, run_from);
}

// The cheapest ways to be ready for a packet at position k ("ready": every pixel to code
// before k covered, and the skip to k paid), and to end a packet at k, for k from 0 to `end`;
// returns the cheapest end at `end`. A packet [j, k) costs the ready cost at j and its own
// bytes; being ready at k after a skip from a packet's end at j costs that end's cost, and a
// skip word's bytes more when the skip is longer than a skip byte reaches. Literals take the
// least ready cost over the last 128 positions, less twice the position (a sliding minimum);
// runs the ready cost at their earliest start, 127 back or the first of the equal pixels, as
// ready costs never fall; skips the least end over the last 256 positions after the last
// pixel to code (another sliding minimum), or the least before them and a skip word.
//
// Much of a bank needs no visit: a packet that lies wholly inside a stretch of pixels not to
// code can be left out at no cost (its bytes, at least 4, pay for any skip word), so inside
// such a stretch only the packets that reach in from before it and out of it after count
// (past_short_stretch, packets_out_from); a run from the start of equal pixels stays the
// cheapest end while it may grow (run_on), and so does a literal over pixels that each
// differ from the one before (literal_on).
template <bool delta> std::int32_t cheapest_ends(Choice& c, std::size_t end) {
    constexpr Costs costs = delta ? delta_costs : first_frame_costs;
    const std::uint16_t* px = c.bank.current;

    // The cheapest packet end that a skip word's reach lies behind (the skip's start).
    std::int32_t far_value = unreachable;
    std::uint32_t far_position = 0;
    std::size_t stretch_start = 0;               // of the pixels not to code before the position
    bool reaching_in = delta && !c.must_code(0); // packets from before it may still pay
    std::size_t runs_from = 0; // the first position a run ending at k may start from

    std::int32_t end_cost = 0; // at position 0: the bank's start
    std::int32_t ready = 0;
    c.skips.push(0, 0);
    c.skip[0] = 0;
    std::size_t k = 0;
    for (;;) {
        // Position k is settled: its ready cost goes into the windows for the packets after it.
        // (Ready costs are all reachable: every position's packet may be a one-word literal.)
        c.literals.push(static_cast<std::uint32_t>(k), ready - 2 * static_cast<std::int32_t>(k));
        c.ready[k] = ready;
        if (k == end) break;
        ++k;
        const std::size_t pixel = k - 1;
        if (pixel > 0 && px[pixel] != px[pixel - 1]) runs_from = pixel;

        // The packet ending at k.
        const auto kk = static_cast<std::uint32_t>(k);
        while (c.literals.front_before(back_by(kk, c.limits.longest_literal)))
            c.literals.pop_front();
        // Being ready costs no less at a later position, so the cheapest run starts as early
        // as it may.
        const std::size_t run_start =
            std::max(runs_from, std::size_t{back_by(kk, c.limits.longest_run)});
        const std::int32_t literal =
            c.literals.front_value() + 2 * static_cast<std::int32_t>(k) + costs.literal_overhead;
        const std::int32_t run = c.ready[run_start] + costs.run;
        const bool run_from_start = run <= literal && run_start == runs_from;
        const bool literal_won = run > literal;
        if (run <= literal) {
            end_cost = run;
            c.ending[k] = static_cast<std::uint16_t>((k - run_start) | run_flag);
        } else {
            end_cost = literal;
            c.ending[k] = static_cast<std::uint16_t>(kk - c.literals.front_position());
        }
        if (k == end) break;

        // Ready at k: right after that packet, or after a skip from an earlier end.
        // In a first frame every pixel is coded; in a delta no skip crosses a pixel to code.
        // Either way: ready right after the packet.
        if (!delta || c.must_code(pixel)) {
            ready = end_cost;
            c.skip[k] = 0;
            if (run_from_start) k = run_on<delta>(c, k, end, runs_from, end_cost);
            if (literal_won) {
                k = literal_on<delta>(c, k, end, c.literals.front_position(), end_cost, runs_from);
                end_cost = c.ready[k];
                ready = end_cost;
            }
            if (!delta || k == end || c.must_code(k)) continue;
            // A stretch not to code begins: its skips start from this packet's end.
            c.skips.clear();
            c.skips.push(static_cast<std::uint32_t>(k), end_cost);
            far_value = unreachable;
            stretch_start = k;
            reaching_in = true;
            k = past_short_stretch(c, k, end, ready, runs_from);
            continue;
        }
        if (end_cost < unreachable) c.skips.push(kk, end_cost);
        ready = ready_after_skip(c, kk, far_value, far_position);

        // Once no run from before the stretch reaches on into it, no packet that ends later in
        // it costs less than the skip word from its start: a literal from before it costs 2
        // more a pixel (at its second pixel that is as much), and any packet that begins
        // inside it costs at least 4 more. On to where the packets that reach out of it may
        // begin.
        if (!reaching_in || run_start < stretch_start) continue;
        reaching_in = false;
        const std::size_t landing = packets_out_from(c, k, end);
        if (landing <= k) continue;
        c.literals.clear();
        k = landing;
        runs_from = k;
        ready = ready_after_skip(c, static_cast<std::uint32_t>(k), far_value, far_position);
    }
    return end_cost;
}

// The packets of the cheapest way to `end`, in pixel order.
void follow_back(const Choice& c, std::size_t end, std::vector<PlannedPacket>& packets) {
    packets.clear();
    for (std::size_t k = end; k > 0;) {
        const std::uint16_t e = c.ending[k];
        const std::size_t length = e & ~run_flag;
        const std::size_t first = k - length;
        packets.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(length),
                           (e & run_flag) != 0});
        k = first - c.skip[first];
    }
    std::reverse(packets.begin(), packets.end());
}

// The pixels to code: all (first frame), or the changed ones and the last where the bank
// codes it.
void map_pixels_to_code(const BankPixels& bank, const WordBitKernels& kernels,
                        std::array<std::uint64_t, max_map_words>& bits) {
    const std::size_t words = (bank.n + 63) / 64;
    if (bank.previous == nullptr) {
        std::fill(bits.begin(), bits.begin() + words, ~std::uint64_t{0});
        if (bank.n % 64 != 0) bits[words - 1] = (std::uint64_t{1} << (bank.n % 64)) - 1;
        return;
    }
    kernels.changed(bank.previous, bank.current, bank.n, bits.data());
    if (bank.code_last && any_bit(bits.data(), bank.n))
        bits[(bank.n - 1) / 64] |= std::uint64_t{1} << ((bank.n - 1) % 64);
}

std::size_t plan_with_map(Choice& choice, const BankPixels& bank, const PacketLimits& limits,
                          const std::uint64_t* to_code, std::vector<PlannedPacket>& packets) {
    packets.clear();
    const std::size_t end = coded_end(to_code, bank.n);
    if (end == 0) return count_word_bytes;
    choice.start(bank, limits, to_code);
    const std::int32_t cost =
        bank.previous ? cheapest_ends<true>(choice, end) : cheapest_ends<false>(choice, end);
    follow_back(choice, end, packets);
    return static_cast<std::size_t>(cost + count_word_bytes);
}

// The quick choice /small writes: one pass that decides each packet from the pixels ahead
// by the rules a smallest choice mostly follows, without weighing every way to a position.
// At a pixel to code it takes a run where two or more equal pixels begin (a run costs no
// more than a literal of one, and covers the unchanged equal pixels after it for nothing),
// else a literal that goes on over pixels to code until a stretch of equal pixels that pays
// as a run: 4 or more to code in a delta chunk, 3 in a first frame chunk (a run there and a
// new literal cost less than their words), 3 or more before a pixel not to code or the
// bank's end, and in a first frame two pairs in a row. A skip of more than a skip byte's
// 255 costs a skip word and a count word: a run that can go on over equal pixels shortens
// it for nothing, one literal word for 2 of the 4 bytes. On the bench's sequences this
// comes within 0.3 % of the smallest choice (plan_smallest_bank) in a third to a half of
// its time.
// The payload bytes of a bank's packets: count word, skip bytes and skip words, packets.
std::size_t payload_bytes(const std::vector<PlannedPacket>& packets, bool delta) {
    std::size_t bytes = count_word_bytes;
    std::size_t coded_to = 0;
    for (const PlannedPacket& p : packets) {
        if (delta) bytes += 1 + (p.first - coded_to > max_skip_byte ? 4 : 0);
        bytes += p.run ? 3 : 1 + 2 * std::size_t{p.length};
        coded_to = p.first + p.length;
    }
    return bytes;
}

// The last index in [from, to) whose bit is set, or from when none is; to - from is at most
// a run's length.
std::size_t last_set_bit(const std::uint64_t* bits, std::size_t from, std::size_t to) {
    while (to > from) {
        const std::size_t word = (to - 1) / 64;
        std::uint64_t m = bits[word] & (~std::uint64_t{0} >> (63 - (to - 1) % 64));
        if (word == from / 64) m &= ~std::uint64_t{0} << (from % 64);
        if (m != 0) return word * 64 + 63 - static_cast<std::size_t>(std::countl_zero(m));
        to = word * 64;
    }
    return from;
}

// The first index in [from, to) not to code or equal to the next pixel, or to: where a
// literal over pixels that each differ from the one after stops growing by itself.
std::size_t literal_stop(const std::uint64_t* to_code, const std::uint64_t* equal, std::size_t from,
                         std::size_t to) {
    if (from >= to) return to;
    std::size_t word = from / 64;
    std::uint64_t m = (~to_code[word] | equal[word]) & (~std::uint64_t{0} << (from % 64));
    while (m == 0) {
        ++word;
        if (word * 64 >= to) return to;
        m = ~to_code[word] | equal[word];
    }
    return std::min(to, word * 64 + static_cast<std::size_t>(std::countr_zero(m)));
}

// `equal` is the bank's equal-to-next map, bit i for px[i] == px[i + 1] for i up to n - 2;
// the lengths of equal stretches and the ends of literals are read from it and from to_code a
// word at a time, rather than with a branch on every pixel that a short packet mispredicts.
void plan_quick(const BankPixels& bank, const std::uint64_t* to_code, const std::uint64_t* equal,
                bool delta, std::vector<PlannedPacket>& packets) {
    packets.clear();
    const std::size_t end = coded_end(to_code, bank.n);
    const std::uint16_t* px = bank.current;
    auto coded = [&](std::size_t i) { return (to_code[i / 64] >> (i % 64) & 1) != 0; };
    // The equal pixels from i, i < end, up to a run's length.
    auto equal_from = [&](std::size_t i) {
        const std::size_t j = find_bit(equal, i, end - 1, false) + 1;
        return std::min(j - i, std::size_t{max_run});
    };
    // The equal pixels from i that a run needs to cover: up to the last one to code.
    auto equal_coded = [&](std::size_t i) {
        return last_set_bit(to_code, i, i + equal_from(i)) + 1 - i;
    };
    const std::size_t mid_run = delta ? 4 : 3;
    std::size_t coded_to = 0; // the end of the last packet
    std::size_t i = 0;
    while (i < end) {
        if (!coded(i)) {
            i = find_bit(to_code, i, end, true);
            // A skip beyond a skip byte's reach costs 4 bytes more: shorten it for free by a
            // run that goes on over equal pixels, or for 2 by one literal word.
            if (delta && i - coded_to > max_skip_byte && !packets.empty()) {
                PlannedPacket& last = packets.back();
                if (last.run) {
                    while (last.length < max_run && coded_to < i &&
                           px[coded_to] == px[last.first]) {
                        ++last.length;
                        ++coded_to;
                    }
                }
                if (i - coded_to == max_skip_byte + 1 && !last.run && last.length < max_literal) {
                    ++last.length;
                    ++coded_to;
                }
            }
            continue;
        }
        std::size_t k = equal_from(i);
        if (k >= 2) {
            std::size_t first = i;
            // Begin the run early over equal pixels not to code where that saves a skip word.
            while (delta && first - coded_to > max_skip_byte && first > coded_to &&
                   px[first - 1] == px[i] && k < max_run) {
                --first;
                ++k;
            }
            packets.push_back(
                {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(k), true});
            i = first + k;
            coded_to = i;
            continue;
        }
        std::size_t first = i;
        if (delta && first - coded_to == max_skip_byte + 1) --first;
        std::size_t j = i + 1;
        const std::size_t longest = std::min(end, first + max_literal);
        while (j < longest && coded(j)) {
            j = literal_stop(to_code, equal, j, longest);
            if (j == longest || !coded(j)) break;
            if (j + 1 < end && px[j + 1] != px[j]) {
                ++j;
                continue;
            }
            const std::size_t kk = delta ? equal_coded(j) : equal_from(j);
            const bool edge = j + kk >= end || !coded(j + kk);
            if (kk >= mid_run || (edge && kk >= 3)) break;
            // Two runs of two in a row cost less than their four words in a first frame. In a
            // delta chunk they cost as much; after a literal's first word they begin a train
            // of runs that spares a long literal its new packet every 128 words.
            if (kk == 2 && !edge && (!delta || j == first + 1) && equal_from(j + 2) >= 2) break;
            ++j;
        }
        packets.push_back(
            {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(j - first), false});
        i = j;
        coded_to = j;
    }
}

// Writing the chosen packets.

std::uint8_t* put16(std::uint8_t* w, std::uint16_t v) {
    w[0] = static_cast<std::uint8_t>(v);
    w[1] = static_cast<std::uint8_t>(v >> 8);
    return w + 2;
}

struct WrittenChunk {
    std::uint8_t* end;
    std::uint32_t packet_bytes;
};

// Words a packet's first copy takes, whatever its kind: a run's word, and all of a short
// literal's, so that the kind picks only how far the writer moves on, not a branch that
// packets of mixed kinds mispredict. The chunk's buffer has room for the copy behind its end.
constexpr std::size_t first_copy_words = 16;

std::uint8_t* put_packet(std::uint8_t* w, const std::uint16_t* px, std::size_t n,
                         const PlannedPacket& p, std::uint32_t& packet_bytes) {
    const std::uint32_t words = p.run ? 1 : p.length;
    *w++ = static_cast<std::uint8_t>(p.run ? p.length : 256 - p.length); // literal: minus it
    packet_bytes += 1 + 2 * words;
    // Pixel words go out little-endian; on a little-endian host they are their memory image.
    if constexpr (std::endian::native == std::endian::little) {
        if (p.first + first_copy_words <= n) {
            std::memcpy(w, px + p.first, 2 * first_copy_words);
            if (words > first_copy_words)
                std::memcpy(w + 2 * first_copy_words, px + p.first + first_copy_words,
                            2 * std::size_t{words - first_copy_words});
        } else {
            std::memcpy(w, px + p.first, 2 * std::size_t{words});
        }
        return w + 2 * std::size_t{words};
    } else {
        for (std::uint32_t i = 0; i < words; ++i) w = put16(w, px[p.first + i]);
        return w;
    }
}

// A chunk at `w`: header, prefix and payload. In a delta chunk each packet has its skip byte,
// and a skip beyond its reach closes the packet group with a skip word and opens another.
WrittenChunk put_chunk(std::uint8_t* w, const std::uint16_t* px, std::size_t n, int bank,
                       bool delta, const std::vector<PlannedPacket>& packets) {
    std::uint8_t* const start = w;
    std::uint8_t* count_word = w + chunk_header_size + chunk_prefix_size;
    w = count_word + 2;
    std::uint16_t num_packets = 1;
    std::uint16_t group = 0;
    std::uint32_t packet_bytes = 0;
    std::uint32_t coded_to = 0;
    for (const PlannedPacket& p : packets) {
        if (delta) {
            std::uint32_t skip = p.first - coded_to;
            if (skip > max_skip_byte) {
                put16(count_word, group);
                w = put16(w, static_cast<std::uint16_t>(0x10000 - skip));
                count_word = w;
                w += 2;
                group = 0;
                num_packets += 2;
                skip = 0;
            }
            *w++ = static_cast<std::uint8_t>(skip);
        }
        w = put_packet(w, px, n, p, packet_bytes);
        ++group;
        coded_to = p.first + p.length;
    }
    put16(count_word, group);
    const auto size = static_cast<std::uint32_t>(w - start - chunk_header_size);
    format::write_chunk_header(format::record_at<chunk_header_size>(start),
                               {size, delta ? delta_chunk : first_frame_chunk});
    format::write_chunk_prefix(format::record_at<chunk_prefix_size>(start + chunk_header_size),
                               {num_packets, static_cast<std::uint8_t>(bank)});
    return {w, packet_bytes};
}

// The most bytes a chunk takes: every pixel its own packet behind a skip byte, and a skip
// word before each 256 pixels; and room for a packet's first copy behind the last.
constexpr std::size_t max_chunk_bytes = 11 + 4 * 32768 + 4 * 129 + 2 * first_copy_words;

std::uint32_t code_frame(const std::uint16_t* previous, const std::uint16_t* current,
                         RecordBytes& out) {
    const WordBitKernels kernels = word_bit_kernels(best_instruction_set());
    const std::size_t start = out.size();
    out.resize(start + frame_header_size);
    std::array<std::uint64_t, max_map_words> to_code{};
    std::array<std::uint64_t, max_map_words> equal{};
    std::vector<PlannedPacket> packets;
    std::uint32_t packet_bytes = 0;
    std::uint16_t chunks = 0;
    for (int b = 0; b < bank_count; ++b) {
        const std::size_t first = bank_range(b).first;
        const BankPixels bank = {previous ? previous + first : nullptr, current + first,
                                 bank_range(b).pixels(), b != last_bank};
        map_pixels_to_code(bank, kernels, to_code);
        // Banks 0 to 8 of a delta frame get a chunk only when a pixel changed.
        if (previous && bank.code_last && !any_bit(to_code.data(), bank.n)) continue;
        kernels.equal_to_next(bank.current, bank.n - 1, nullptr, equal.data());
        plan_quick(bank, to_code.data(), equal.data(), previous != nullptr, packets);
        const std::size_t at = out.size();
        out.resize(at + max_chunk_bytes);
        const WrittenChunk chunk =
            put_chunk(out.data() + at, bank.current, bank.n, b, previous != nullptr, packets);
        out.resize(static_cast<std::size_t>(chunk.end - out.data()));
        packet_bytes += chunk.packet_bytes;
        ++chunks;
    }
    format::FrameHeader header;
    header.chunks = chunks;
    format::write_frame_header(format::record_at<frame_header_size>(out.data() + start), header);
    return packet_bytes;
}

} // namespace

std::size_t plan_smallest_bank(const BankPixels& bank, const PacketLimits& asked,
                               std::vector<PlannedPacket>& packets) {
    const PacketLimits limits = {std::min<std::size_t>(asked.longest_run, max_run),
                                 std::min<std::size_t>(asked.longest_literal, max_literal),
                                 std::min<std::size_t>(asked.longest_skip_byte, max_skip_byte)};
    std::array<std::uint64_t, max_map_words> to_code{};
    map_pixels_to_code(bank, word_bit_kernels(best_instruction_set()), to_code);
    const auto choice = std::make_unique<Choice>();
    return plan_with_map(*choice, bank, limits, to_code.data(), packets);
}

std::size_t plan_quick_bank(const BankPixels& bank, std::vector<PlannedPacket>& packets) {
    std::array<std::uint64_t, max_map_words> to_code{};
    std::array<std::uint64_t, max_map_words> equal{};
    const WordBitKernels kernels = word_bit_kernels(best_instruction_set());
    map_pixels_to_code(bank, kernels, to_code);
    kernels.equal_to_next(bank.current, bank.n - 1, nullptr, equal.data());
    plan_quick(bank, to_code.data(), equal.data(), bank.previous != nullptr, packets);
    return payload_bytes(packets, bank.previous != nullptr);
}

std::uint32_t code_first_frame_small(PictureView picture, RecordBytes& out) {
    return code_frame(nullptr, picture.data(), out);
}

std::uint32_t code_delta_frame_small(PictureView previous, PictureView current, RecordBytes& out) {
    return code_frame(previous.data(), current.data(), out);
}

} // namespace kafto::encoder
