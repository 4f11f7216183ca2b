/*
 * Builds the update server address from a template and describes the running build. The operating
 * system and processor names are fixed at compile time, and a platform with no name stops the
 * build. fillEndpoint scans the template once from left to right. Each placeholder found is
 * replaced by its value, percent-encoded as a single path segment, and every other character is
 * copied as it is. The result is then parsed strictly as an already-encoded address.
 */
#include "services/updater/update_endpoint.h"

#include <QByteArray>
#include <array>
#include <string>
#include <utility>

namespace hw::updater {

// Chosen by the preprocessor, so each build returns one constant and carries no code for other
// systems.
std::string_view runningTarget() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "darwin";
#elif defined(__linux__)
    return "linux";
#else
#error "no update target name for this operating system"
#endif
}

// The branches are tried in order, and the first macro the compiler defines decides the name.
std::string_view runningArch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i686";
#elif defined(__arm__) || defined(_M_ARM)
    return "armv7";
#else
#error "no update architecture name for this processor"
#endif
}

QUrl fillEndpoint(std::string_view endpointTemplate, const EndpointValues& values) {
    // Holds three name and value pairs. At any position the first name that matches wins, and no
    // name is a prefix of another, so the order of the pairs does not change the result.
    const std::array<std::pair<std::string_view, std::string_view>, 3> placeholders{{
        {"{{target}}", values.target},
        {"{{arch}}", values.arch},
        {"{{current_version}}", values.currentVersion},
    }};
    std::string filled;
    // `at` advances either past a whole placeholder or by one character, so the loop ends after
    // the template's last byte. An unknown "{{x}}" is copied character by character. Example:
    // "a/{{arch}}" copies 'a' and '/', matches at 2, appends "x86_64" and jumps to 10, the end.
    for (std::size_t at = 0; at < endpointTemplate.size();) {
        bool replaced = false;
        for (const auto& [name, value] : placeholders) {
            // substr clamps at the end of the view, so a partial placeholder at the template's end
            // compares unequal and is copied as plain text.
            if (endpointTemplate.substr(at, name.size()) == name) {
                // toPercentEncoding with no exceptions leaves only letters, digits and "-._~" as
                // they are. A value such as "1.3/../x" becomes "1.3%2F..%2Fx" and stays inside one
                // segment.
                filled +=
                    QByteArray::fromRawData(value.data(), static_cast<qsizetype>(value.size()))
                        .toPercentEncoding()
                        .toStdString();
                at += name.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) filled += endpointTemplate[at++];
    }
    // The template part was copied byte for byte and not encoded, so it must already be a valid
    // encoded address. In StrictMode an invalid one gives an invalid QUrl.
    return QUrl::fromEncoded(QByteArray::fromStdString(filled), QUrl::StrictMode);
}

}  // namespace hw::updater
