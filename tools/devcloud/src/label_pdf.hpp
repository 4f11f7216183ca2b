#pragma once

#include <string>
#include <vector>

namespace devcloud {

// A one-page PDF (a 4 × 2 inch label) showing the given lines in Helvetica. Characters
// outside printable ASCII are shown as "?" since the standard font has no wider encoding.
std::string makeLabelPdf(const std::vector<std::string>& lines);

}  // namespace devcloud
