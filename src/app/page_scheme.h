#pragma once

#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <memory>

class QWebEngineProfile;

#include "app/page_asset_provider.h"
#include "channel/answer_bytes.h"

namespace hw {

// Declares the own scheme to the web engine; must run before the application object.
void registerPageScheme();

// Serves the page's files from the built-in assets (nothing is read from disk) and, under
// kAnswerBytesPath, the bytes of answers waiting in `answerBytes`.
class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
  public:
    PageSchemeHandler(std::shared_ptr<const PageAssetProvider> assets, AnswerBytes& answerBytes,
                      QObject* parent = nullptr)
        : QWebEngineUrlSchemeHandler(parent),
          assets_(std::move(assets)),
          answerBytes_(answerBytes) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override;

  private:
    std::shared_ptr<const PageAssetProvider> assets_;
    AnswerBytes& answerBytes_;
};

// Blocks every request of the page's profile that is not for the own page: files (file:),
// Qt's resources (qrc:) and any other scheme. The page needs its own scheme and the host
// channel, nothing else; its HTTP requests go through the host's client and its allow-list.
class OwnPageRequestsOnly : public QWebEngineUrlRequestInterceptor {
  public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
};

// Turns off the page's access to local files in `profile` and installs `guard` on it.
void sealPageProfile(QWebEngineProfile& profile, OwnPageRequestsOnly& guard);

}  // namespace hw
