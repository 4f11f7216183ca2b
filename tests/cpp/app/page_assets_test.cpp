#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include "app/embedded_page_assets.h"
#include "app/page_asset_provider.h"

namespace hw {
namespace {

QByteArray distFile(const QString& path) {
    QFile file(QDir(HW_PAGE_DIST_DIR).filePath(path.mid(1)));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

TEST(PageAssets, HoldsExactlyTheThreePageFiles) {
    const QStringList expected{"/index.html", "/assets/index-CuLzIdAs.css",
                               "/assets/index-BQizEftx.js"};

    const PageAssetProvider provider(embeddedPageAssets());
    QStringList paths;
    for (const PageFile& file : provider.files()) {
        paths << QString::fromUtf8(file.path.data(), static_cast<qsizetype>(file.path.size()));
    }
    EXPECT_EQ(paths, expected);

    for (const PageFile& file : provider.files()) {
        const QString path =
            QString::fromUtf8(file.path.data(), static_cast<qsizetype>(file.path.size()));
        const auto content = provider.lookup(file.path);
        ASSERT_TRUE(content) << file.path;
        EXPECT_EQ(QByteArray::fromStdString(*content), distFile(path)) << file.path;
        EXPECT_LT(file.brotli.size(), content->size()) << "stored compressed: " << file.path;
    }
}

TEST(PageAssets, ScriptDigestIsTheSha256OfTheScript) {
    const PageAssetProvider provider(embeddedPageAssets());
    QStringList expected;
    for (const PageFile& file : provider.files()) {
        if (!file.path.ends_with(".js")) continue;
        const QByteArray hash = QCryptographicHash::hash(
            QByteArray::fromStdString(*provider.lookup(file.path)), QCryptographicHash::Sha256);
        expected << "'sha256-" + QString::fromLatin1(hash.toBase64()) + "'";
    }
    ASSERT_FALSE(expected.isEmpty());
    QStringList digests;
    for (const auto digest : provider.scriptDigests("/index.html")) {
        EXPECT_EQ(digest.size(), 53u);
        digests << QString::fromUtf8(digest.data(), static_cast<qsizetype>(digest.size()));
    }
    EXPECT_EQ(digests, expected);
}

TEST(PageAssets, LookupIsByExactPath) {
    const PageAssetProvider provider(embeddedPageAssets());
    EXPECT_TRUE(provider.lookup("/index.html"));
    for (const char* path : {"index.html", "/", "/index.htm", "/INDEX.HTML", "/assets/",
                             "/../index.html", "/index.html?x"}) {
        EXPECT_FALSE(provider.lookup(path)) << path;
    }
}

TEST(PageAssets, BrokenCompressedDataIsRefused) {
    const PageFile& first = PageAssetProvider(embeddedPageAssets()).files().front();
    std::vector<std::uint8_t> bytes(first.brotli.begin(), first.brotli.end());
    EXPECT_TRUE(brotliDecompress(bytes));

    auto truncated = bytes;
    truncated.resize(bytes.size() / 2);
    EXPECT_FALSE(brotliDecompress(truncated));

    auto trailing = bytes;
    trailing.push_back(0);
    EXPECT_FALSE(brotliDecompress(trailing));

    const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(brotliDecompress(garbage));
}

TEST(PageAssets, ContentTypesByExtension) {
    EXPECT_EQ(contentTypeFor("/index.html"), "text/html;charset=utf-8");
    EXPECT_EQ(contentTypeFor("/assets/index-CuLzIdAs.css"), "text/css;charset=utf-8");
    EXPECT_EQ(contentTypeFor("/assets/index-BQizEftx.js"), "text/javascript;charset=utf-8");
    EXPECT_EQ(contentTypeFor("/assets/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace hw
