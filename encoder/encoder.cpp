#include "encoder/encoder.h"

namespace kafto::encoder {

std::array<std::uint8_t, file_header_size> serialise_file_header(const FileHeader&) { return {}; }
std::uint32_t code_first_frame(PictureView, std::vector<std::uint8_t>&) { return 0; }
std::uint32_t code_delta_frame(PictureView, PictureView, std::vector<std::uint8_t>&) { return 0; }

} // namespace kafto::encoder
