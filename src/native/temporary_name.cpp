#include "native/temporary_name.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

namespace hw::native {

std::string temporary_file_name() {
    // Seeded once per process; the counter keeps two names of one process apart even where
    // the random source is weak.
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
               static_cast<std::uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t value = seed + 0x9e3779b97f4a7c15ULL * ++counter;
    value ^= value >> 31;  // mixes the counter into every digit
    value *= 0xbf58476d1ce4e5b9ULL;
    value ^= value >> 29;

    constexpr char kDigits[] = "0123456789abcdef";
    std::string name = ".hw-";
    for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(value >> shift) & 0xf];
    return name + ".part";
}

}  // namespace hw::native
