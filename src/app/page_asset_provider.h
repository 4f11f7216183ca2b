#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/embedded_page_assets.h"

namespace hw {

// How the host reads the page: files are decompressed each time they are served.
class PageAssetProvider {
  public:
    explicit PageAssetProvider(EmbeddedPageAssets assets) : assets_(assets) {}

    void setup() {}
    // The decompressed content of the file at `path`, or none.
    std::optional<std::string> lookup(std::string_view path) const;
    std::span<const PageFile> files() const { return assets_.files; }
    // The digests that apply to a document: the page's script digests (no per-document ones).
    std::vector<std::string_view> scriptDigests(std::string_view document) const;

  private:
    EmbeddedPageAssets assets_;
};

std::optional<std::string> brotliDecompress(std::span<const std::uint8_t> compressed);

// The content type a page file is served with, from its extension.
std::string_view contentTypeFor(std::string_view path);

}  // namespace hw
