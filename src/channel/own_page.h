#pragma once

#include <QUrl>
#include <string>
#include <string_view>

namespace hw {

// The program's own page is served from this scheme and host, never from the network.
inline constexpr char kOwnScheme[] = "hwhost";
inline constexpr char kOwnHost[] = "app";
inline constexpr char kOwnOrigin[] = "hwhost://app";
// Where the page fetches the bytes of an answer: this path, then the answer's ticket.
inline constexpr std::string_view kAnswerBytesPath = "/.answer-bytes/";

// The address of a file of the own page, e.g. "index.html" → hwhost://app/index.html.
QUrl ownPageUrl(const QString& file);

// True for an address of the own page (own scheme and host, no port, no user information).
bool isOwnPage(const QUrl& url);

// The origin that the permission authority sees for a page at this address.
std::string originOf(const QUrl& url);

// Whether the main frame, showing `current` (empty before the first load), may go to
// `target`: only the own page may ever be shown.
bool isNavigationAllowed(const QUrl& current, const QUrl& target);

}  // namespace hw
