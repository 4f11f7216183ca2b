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

// What asks for a navigation: the host loading its page into the main frame; anything else
// in the main frame (a reload, back or forward, a link, a script, an address dropped on the
// window); or a frame inside the page.
enum class Navigation { HostLoad, MainFrame, SubFrame };

// Whether a navigation to `target` may go ahead while the main frame shows `current` (empty
// before the first load). Only the own page is ever shown, and the main frame shows it only
// as the host loads it: a reloaded page would start its calls afresh while the host still
// works on the old page's.
bool isNavigationAllowed(const QUrl& current, const QUrl& target, Navigation kind);

}  // namespace hw
