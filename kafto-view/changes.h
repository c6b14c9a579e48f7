// SPDX-License-Identifier: MIT
// Where a file's frames change: a picture of how often each pixel changes from one frame
// record to the next, the bank borders drawn on it, above a strip of the bytes each bank's
// chunk takes in each record. kafto-view --changes writes it as a PNG; the page draws the
// same picture (kafto-view/web/changes.js, which follows this unit line by line).
//
// The picture, 640 x 562, 8-bit RGB, row 0 at the top:
//   rows 0-479    the frame. A pixel's level is 765 * c / t rounded to the nearest, where c
//                 counts the records after the first that changed it and t is their number
//                 (no level when t is 0); levels 0-765 run black, red, yellow, white:
//                 (min(l, 255), min(max(l - 255, 0), 255), max(l - 510, 0)). The pixels from
//                 the first of each bank 1 to 9 on, one row's worth (640), are cyan
//                 (0, 255, 255), a colour the levels never take: they are the bank borders.
//   rows 480-481  cyan, below the frame.
//   rows 482-561  eight rows for each bank, bank 0 at the top. Column x stands for records
//                 x * r / 640 to (x + 1) * r / 640 - 1 (at least the first of them) of the
//                 file's r records, and takes the largest chunk of the bank among them (its
//                 bytes with the chunk header, 0 where a record has no chunk for the bank) on
//                 a scale of logarithms: bytes b >= 1, with e the position of b's top bit,
//                 give 16e + 16 (b - 2^e) / 2^e, and level 765 * that / 272 (272 at 2^17
//                 bytes; more stays 765). Division rounds down, except where said.
#pragma once

#include "decoder/decoder.h"

#include <cstdint>
#include <vector>

namespace kafto::view {

inline constexpr int changes_width = 640;
inline constexpr int changes_height = 562;

// The picture of a file as 8-bit RGB, 3 bytes a pixel, from the records source holds. False
// with the fault at the first malformed record (a file checked before fails only on a read).
bool changes_picture(decoder::ByteSource& source, std::vector<std::uint8_t>& rgb,
                     decoder::Error& error);

} // namespace kafto::view
