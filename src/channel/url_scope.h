#pragma once

#include <QUrl>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hw {

// One allowed address pattern of the form "<scheme>://<host>[:<port>]/*": it admits an
// address with that scheme, that host and that port (the scheme's default when the pattern
// names none), with any path.
class UrlPattern {
  public:
    static std::optional<UrlPattern> parse(std::string_view pattern);

    bool admits(const QUrl& url) const;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    QString scheme_;
    QString host_;
    int port_ = -1;
};

// The addresses that the page's HTTP requests may reach.
class UrlScope {
  public:
    UrlScope() = default;
    UrlScope(std::vector<UrlPattern> allow, std::vector<UrlPattern> deny)
        : allow_(std::move(allow)), deny_(std::move(deny)) {}

    // Addresses with user information or that the parser rejects are never admitted.
    bool admits(const QUrl& url) const;
    bool admits(std::string_view url) const;

    const std::vector<UrlPattern>& allowed() const { return allow_; }

  private:
    std::vector<UrlPattern> allow_;
    std::vector<UrlPattern> deny_;
};

// Parses an address the way the HTTP client sends it (strict parsing).
QUrl parseRequestUrl(std::string_view url);

// The refusal text of the HTTP client.
std::string urlNotAllowedText(std::string_view url);

}  // namespace hw
