/*
 * Builds and recognises addresses of the program's own page, derives the origin the permission
 * authority compares, and decides which navigations may proceed.
 */
#include "channel/own_page.h"

namespace hw {

QUrl ownPageUrl(const QString& file) {
    QUrl url;
    url.setScheme(QLatin1String(kOwnScheme));
    url.setHost(QLatin1String(kOwnHost));
    url.setPath(QLatin1Char('/') + file);
    return url;
}

// port() returns -1 when no port is set, so any explicit port, even a default one, disqualifies
// the address.
bool isOwnPage(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String(kOwnScheme) &&
           url.host() == QLatin1String(kOwnHost) && url.port() == -1 && url.userInfo().isEmpty();
}

std::string originOf(const QUrl& url) {
    if (isOwnPage(url)) return kOwnOrigin;
    const QUrl origin = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                     QUrl::RemoveUserInfo);
    return origin.toString().toStdString();
}

bool isNavigationAllowed(const QUrl& current, const QUrl& target, Navigation kind) {
    switch (kind) {
        case Navigation::HostLoad:
            return isOwnPage(target);
        case Navigation::MainFrame:
            return false;
        case Navigation::SubFrame:
            // A frame may load only the own page, and only while the main frame is empty or
            // already shows the own page.
            return (current.isEmpty() || isOwnPage(current)) && isOwnPage(target);
    }
    // Reached only for a value outside the enum; it is refused.
    return false;
}

}  // namespace hw
