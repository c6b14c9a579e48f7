/*
 * Binds a Reader to an animation file held in memory; the bytes are not copied, so they must
 * outlive it.
 */
#include "player/player.h"

namespace kafto::player {

Reader::Reader(std::span<const std::uint8_t> file) : file_(file) {}
bool Reader::read_header(FileHeader&, Error&) { return false; }
Reader::Next Reader::next_frame(Picture&, FrameInfo&, Error&) { return Next::error; }
bool decode(std::span<const std::uint8_t>, FileHeader&, std::vector<Picture>&, Error&) { return false; }

} // namespace kafto::player
