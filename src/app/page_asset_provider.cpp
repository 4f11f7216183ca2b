/*
 * Finds embedded page files by exact path, inflating their Brotli data on every lookup, and picks
 * a content type from the extension.
 */
#include "app/page_asset_provider.h"

#include <brotli/decode.h>

#include <memory>

namespace hw {

std::optional<std::string> brotliDecompress(std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::string out;
    // The whole input streams through one decoder into a 16 KiB buffer, each filled part appended,
    // until success or failure.
    std::size_t availableIn = compressed.size();
    const std::uint8_t* nextIn = compressed.data();
    char buffer[16384];
    for (;;) {
        std::size_t availableOut = sizeof buffer;
        auto* nextOut = reinterpret_cast<std::uint8_t*>(buffer);
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
        out.append(buffer, sizeof buffer - availableOut);
        if (result == BROTLI_DECODER_RESULT_SUCCESS)
            return availableIn == 0 ? std::optional(out) : std::nullopt;
        // The buffer only filled up; loop again with it empty.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        return std::nullopt;  // corrupt, or truncated input
    }
}

std::optional<std::string> PageAssetProvider::lookup(std::string_view path) const {
    for (const PageFile& file : assets_.files) {
        // The first matching path wins; a file that fails to decompress yields none rather than a
        // later match.
        if (file.path == path) return brotliDecompress(file.brotli);
    }
    return std::nullopt;
}

std::vector<std::string_view> PageAssetProvider::scriptDigests(std::string_view) const {
    return {assets_.scriptDigests.begin(), assets_.scriptDigests.end()};
}

std::string_view contentTypeFor(std::string_view path) {
    // Suffixes are case-sensitive: "page.HTML" falls through to application/octet-stream.
    if (path.ends_with(".html")) return "text/html;charset=utf-8";
    if (path.ends_with(".css")) return "text/css;charset=utf-8";
    if (path.ends_with(".js") || path.ends_with(".mjs")) return "text/javascript;charset=utf-8";
    if (path.ends_with(".json")) return "application/json";
    if (path.ends_with(".svg")) return "image/svg+xml";
    if (path.ends_with(".png")) return "image/png";
    if (path.ends_with(".woff2")) return "font/woff2";
    return "application/octet-stream";
}

}  // namespace hw
