#pragma once

#include <cstdint>
#include <vector>

namespace hw::native {

// Reads a JSON array whose elements are all integers from 0 to 255 written plainly
// ("[0, 17,255]") straight into bytes. A design file arrives as several million such numbers,
// far too many to build a JSON value for each.
//
// `begin` points at the '['. On success stores the bytes, returns the position after the ']'.
// Returns nullptr when the array holds anything else or is not well formed; the caller then
// reads it the general way, which also says what is wrong.
const char* scan_byte_array(const char* begin, const char* end, std::vector<std::uint8_t>& bytes);

}  // namespace hw::native
