#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace hw {

// One file of the page, Brotli-compressed when the program was built.
struct PageFile {
    std::string_view path;  // begins with "/"
    std::span<const std::uint8_t> brotli;
};

// The page built into the program: its files and the content-security digests of its
// scripts ("'sha256-<base64>'"). Refers to read-only data; copying it copies no file.
struct EmbeddedPageAssets {
    std::span<const PageFile> files;
    std::span<const std::string_view> scriptDigests;
};

// Generated at build time from the page's dist/ folder.
EmbeddedPageAssets embeddedPageAssets();

}  // namespace hw
