/*
 * Writes a one-page PDF by hand. Five objects (catalog, page tree, page, font, content stream) are
 * appended in turn, and each one's byte offset is noted as it goes in. The offsets then form the
 * cross-reference table, and the trailer points at both the catalog and that table.
 */
#include "label_pdf.hpp"

#include <cstdio>

namespace devcloud {
namespace {

std::string pdfString(const std::string& text) {
    std::string out = "(";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte > 0x7E) {
            out += '?';
        } else {
            out += c;
        }
    }
    return out + ")";
}

std::string contentStream(const std::vector<std::string>& lines) {
    // Sets a 14-point font and a 16-unit line spacing, and starts at 14 units from the left and
    // 118 units up on the 144-unit-high page. Each T* moves down one line.
    std::string text = "BT\n/F1 14 Tf\n16 TL\n14 118 Td\n";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += "T*\n";
        text += pdfString(lines[i]) + " Tj\n";
    }
    return text + "ET\n";
}

std::string offsetEntry(size_t offset) {
    char entry[21];
    // Cross-reference entries must be exactly 20 bytes: ten-digit offset, space, five-digit
    // generation, space, 'n', CR LF. The buffer holds those plus the terminator.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", offset);
    return entry;
}

}  // namespace

std::string makeLabelPdf(const std::vector<std::string>& lines) {
    const std::string stream = contentStream(lines);
    // Object i is written as number i+1, so this order must match the "N 0 R" references inside
    // the objects.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 144] /Resources << /Font << /F1 4 0 R >> "
        ">> "
        "/Contents 5 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "endstream",
    };
    // The header is followed by a comment line of bytes above 127, which marks the file as binary.
    std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before appending, so it points at the "N 0 obj" line, as the
        // cross-reference table requires.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // The subsection runs from object 0 and has one more entry than there are objects. Entry 0 is
    // the fixed free-list head.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f\r\n";
    for (size_t offset : offsets) pdf += offsetEntry(offset);
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace devcloud
