#include "label_pdf.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace devcloud {
namespace {

// Printing filters reject a PDF whose cross-reference table points beside its objects.
TEST(LabelPdf, CrossReferenceTablePointsAtEveryObject) {
    const std::string pdf =
        makeLabelPdf({"Hoopwright Cloud", "Order (7) \\ back", "na\xC3\xAFve.pes"});
    ASSERT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0u);
    ASSERT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");

    const size_t startxref = pdf.rfind("startxref\n");
    ASSERT_NE(startxref, std::string::npos);
    const size_t xref = std::stoul(pdf.substr(startxref + 10));
    ASSERT_EQ(pdf.compare(xref, 5, "xref\n"), 0);

    std::smatch match;
    const std::string table = pdf.substr(xref);
    ASSERT_TRUE(std::regex_search(table, match, std::regex("xref\n0 (\\d+)\n")));
    const int count = std::stoi(match[1]);
    EXPECT_EQ(count, 6);
    size_t entry = xref + match.length(0) + 20;  // past the free entry
    for (int object = 1; object < count; ++object, entry += 20) {
        const size_t offset = std::stoul(pdf.substr(entry, 10));
        EXPECT_EQ(pdf.compare(offset, std::to_string(object).size() + 6,
                              std::to_string(object) + " 0 obj"),
                  0)
            << "object " << object;
    }

    // Text is escaped for PDF strings, and what Helvetica cannot show becomes "?".
    EXPECT_NE(pdf.find("(Order \\(7\\) \\\\ back) Tj"), std::string::npos);
    EXPECT_NE(pdf.find("(na??ve.pes) Tj"), std::string::npos);

    // The content stream's declared length is its real length.
    ASSERT_TRUE(std::regex_search(pdf, match, std::regex("/Length (\\d+) >>\nstream\n")));
    const size_t streamStart = static_cast<size_t>(match.position(0) + match.length(0));
    EXPECT_EQ(pdf.compare(streamStart + std::stoul(match[1]), 9, "endstream"), 0);
}

}  // namespace
}  // namespace devcloud
