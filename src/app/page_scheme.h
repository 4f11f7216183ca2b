#pragma once

#include <QWebEngineUrlSchemeHandler>
#include <memory>

#include "app/page_asset_provider.h"

namespace hw {

// Declares the own scheme to the web engine; must run before the application object.
void registerPageScheme();

// Serves the page's files from the built-in assets; nothing is read from disk.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  public:
    explicit PageSchemeHandler(std::shared_ptr<const PageAssetProvider> assets,
                               QObject* parent = nullptr)
        : QWebEngineUrlSchemeHandler(parent), assets_(std::move(assets)) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    std::shared_ptr<const PageAssetProvider> assets_;
};

}  // namespace hw
