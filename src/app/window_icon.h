#pragma once

#include <cstdint>
#include <span>

namespace hw {

// The program's icon as RGBA pixels, rows from the top, kept in read-only data.
struct IconPixels {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The 32 x 32 default window icon, also the tray icon.
IconPixels defaultWindowIcon();

}  // namespace hw
