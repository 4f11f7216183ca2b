#pragma once

#include <QUrl>
#include <string_view>

namespace hw::updater {

// What the update server is told about the running program.
struct EndpointValues {
    std::string_view target;          // "linux", "windows", "darwin"
    std::string_view arch;            // "x86_64", "aarch64", "i686", "armv7"
    std::string_view currentVersion;  // "1.3.0"
};

// The platform and processor this build runs on, under the names releases are published with.
std::string_view runningTarget();
std::string_view runningArch();

// The template with every "{{target}}", "{{arch}}" and "{{current_version}}" replaced by its
// value, percent-encoded as one path segment so that no value can add segments or a query.
QUrl fillEndpoint(std::string_view endpointTemplate, const EndpointValues& values);

}  // namespace hw::updater
