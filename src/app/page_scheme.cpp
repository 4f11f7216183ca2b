/*
 * Registers the own scheme, serves its requests and confines the page's profile to it. Requests
 * that are not GET or not for the own page fail; a path under kAnswerBytesPath gets waiting answer
 * bytes; any other path is a page asset. sealPageProfile turns off local file and remote access
 * and installs the interceptor that blocks every other request.
 */
#include "app/page_scheme.h"

#include <QBuffer>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "channel/own_page.h"

namespace hw {

void registerPageScheme() {
    QWebEngineUrlScheme scheme(kOwnScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // LocalAccessAllowed lets the page load its own module script; what else local it could
    // reach, files above all, the page's profile refuses (sealPageProfile).
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    // Any method but GET is denied before the URL is examined.
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    if (!isOwnPage(url)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    const std::string path = url.path().toStdString();
    const auto reply = [job](QByteArray content, const QByteArray& type) {
        // Parented to the job, the buffer is freed with it.
        auto* body = new QBuffer(job);
        body->setData(std::move(content));
        body->open(QIODevice::ReadOnly);
        job->reply(type, body);
    };
    if (path.starts_with(kAnswerBytesPath)) {
        // The rest of the path after the prefix is the key given to answerBytes_; no match means
        // not found.
        auto bytes = answerBytes_.copy(std::string_view(path).substr(kAnswerBytesPath.size()));
        if (!bytes) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        reply(QByteArray(reinterpret_cast<const char*>(bytes->data()),
                         static_cast<qsizetype>(bytes->size())),
              "application/octet-stream");
        return;
    }
    // Any other path is looked up as given, and its extension picks the content type.
    const auto content = assets_->lookup(path);
    if (!content) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    reply(QByteArray::fromStdString(*content),
          QByteArray::fromStdString(std::string(contentTypeFor(path))));
}

void OwnPageRequestsOnly::interceptRequest(QWebEngineUrlRequestInfo& info) {
    // Blocking is the only action; own-page requests pass untouched.
    if (!isOwnPage(info.requestUrl())) info.block(true);
}

void sealPageProfile(QWebEngineProfile& profile, OwnPageRequestsOnly& guard) {
    profile.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    profile.settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    profile.setUrlRequestInterceptor(&guard);
}

}  // namespace hw
