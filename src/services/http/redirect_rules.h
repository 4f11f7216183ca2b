#pragma once

#include <QByteArray>
#include <QUrl>
#include <optional>
#include <string>

namespace hw {

// How a request continues after a redirect answer, or why it may not.
struct RedirectStep {
    QUrl target;
    QByteArray method;
    bool dropBody = false;         // 301/302 after POST and 303 continue as GET without body
    bool dropCredentials = false;  // the redirect leaves the origin
};

inline constexpr int kMaxRedirects = 10;

bool isRedirectStatus(int status);

// Decides the next hop of a redirect from `from` to `location` (relative or absolute).
// Fails with a text for a downgrade from https to http or a scheme other than http(s).
std::optional<RedirectStep> nextRedirect(const QUrl& from, const QByteArray& method, int status,
                                         const QByteArray& location, std::string* error);

bool sameOrigin(const QUrl& a, const QUrl& b);

}  // namespace hw
