/*
 * Decides each redirect hop: which statuses redirect, whether the new address is allowed, and
 * whether the method, body and credentials carry over.
 */
#include "services/http/redirect_rules.h"

namespace hw {

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    const int defaultA = a.scheme() == QLatin1String("https") ? 443 : 80;
    const int defaultB = b.scheme() == QLatin1String("https") ? 443 : 80;
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(defaultA) == b.port(defaultB);
}

std::optional<RedirectStep> nextRedirect(const QUrl& from, const QByteArray& method, int status,
                                         const QByteArray& location, std::string* error) {
    // Resolving against the current address lets "/next" or "x" follow relative to it; StrictMode
    // leaves an ill-formed Location invalid.
    const QUrl target = from.resolved(QUrl::fromEncoded(location, QUrl::StrictMode));
    if (!target.isValid() ||
        (target.scheme() != QLatin1String("https") && target.scheme() != QLatin1String("http"))) {
        *error = "redirect to an unsupported address: " + location.toStdString();
        return std::nullopt;
    }
    if (from.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http")) {
        *error = "redirect from https to http refused: " + target.toString().toStdString();
        return std::nullopt;
    }
    RedirectStep step{target, method, false, !sameOrigin(from, target)};
    // 303 turns any method but HEAD into GET; 301 and 302 do so only for POST, so a PUT redirected
    // with 302 keeps its method and body.
    if (status == 303 ? method != "HEAD" : ((status == 301 || status == 302) && method == "POST")) {
        step.method = "GET";
        step.dropBody = true;
    }
    return step;
}

}  // namespace hw
