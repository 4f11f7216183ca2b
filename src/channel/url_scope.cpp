/*
 * Parses address patterns and tests request addresses against them. A pattern keeps only a scheme,
 * a host and an effective port. A scope refuses an address that any deny pattern matches before it
 * looks at the allow list.
 */
#include "channel/url_scope.h"

namespace hw {
namespace {

// An explicit port wins; otherwise 443 for https and 80 for http. Any other scheme gives -1, which
// parse refuses.
int effectivePort(const QUrl& url) {
    if (url.port() != -1) return url.port();
    if (url.scheme() == QLatin1String("https")) return 443;
    if (url.scheme() == QLatin1String("http")) return 80;
    return -1;
}

}  // namespace

QUrl parseRequestUrl(std::string_view url) {
    return QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())),
                QUrl::StrictMode);
}

std::optional<UrlPattern> UrlPattern::parse(std::string_view pattern) {
    constexpr std::string_view kAnyPath = "/*";
    if (pattern.size() <= kAnyPath.size() || !pattern.ends_with(kAnyPath)) return std::nullopt;
    const QUrl url = parseRequestUrl(pattern.substr(0, pattern.size() - 1));
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        url.path() != QLatin1String("/") || url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    UrlPattern p;
    p.text_ = std::string(pattern);
    p.scheme_ = url.scheme();
    p.host_ = url.host();
    p.port_ = effectivePort(url);
    if (p.port_ == -1) return std::nullopt;
    return p;
}

bool UrlPattern::admits(const QUrl& url) const {
    return url.scheme() == scheme_ && url.host() == host_ && effectivePort(url) == port_;
}

// Deny wins over allow, and an empty allow list admits nothing.
bool UrlScope::admits(const QUrl& url) const {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return false;
    for (const auto& p : deny_) {
        if (p.admits(url)) return false;
    }
    for (const auto& p : allow_) {
        if (p.admits(url)) return true;
    }
    return false;
}

bool UrlScope::admits(std::string_view url) const { return admits(parseRequestUrl(url)); }

std::string urlNotAllowedText(std::string_view url) {
    return "url not allowed on the configured scope: " + std::string(url);
}

}  // namespace hw
