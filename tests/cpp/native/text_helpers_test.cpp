// The pure text helpers of the printing commands: printer_lines, lossy UTF-8, Windows
// command-line quoting.

#include <gtest/gtest.h>

#include <set>

#include "native/print_job.h"
#include "native/printer_lines.h"
#include "native/temporary_name.h"
#include "native/unicode_text.h"
#include "native/windows_command_line.h"

namespace hw::native {
namespace {

using Names = std::vector<std::string>;

// Lines end at LF, with an optional CR before it. Each line is trimmed and dropped if blank, and
// order and duplicates are kept.
TEST(PrinterLines, SplitsTrimsAndSkipsBlankLines) {
    const std::pair<const char*, Names> cases[] = {
        {"", {}},
        {"\r\n\n  \r\n", {}},
        {"Office\r\nLabel\r\n", {"Office", "Label"}},
        {"  Office  \n\tLabel Printer\t\nLast", {"Office", "Label Printer", "Last"}},
        {"B\nA\nB\n", {"B", "A", "B"}},                        // no sorting, duplicates kept
        {"\xC2\xA0\xE3\x80\x80Wide\xE2\x80\xA8\n", {"Wide"}},  // Unicode white space
        {"Lone\rReturn\n", {"Lone\rReturn"}},                  // only CR before LF ends a line
        {"\xC3\xA9tiquette\n", {"\xC3\xA9tiquette"}},
    };
    // Streaming the input makes a failure show which case broke.
    for (const auto& [output, names] : cases) EXPECT_EQ(printer_lines(output), names) << output;
}

// A sequence that is cut short counts once, but bytes that can never continue a valid sequence
// each become their own replacement. "\xE2\x82x" gives one replacement and then x, while
// "\xC0\xAF" gives two.
TEST(Utf8Lossy, EachInvalidSequenceBecomesOneReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xC3", fffd},  // cut short at the end
        {"\xE2\x82"
         "x",
         fffd + "x"},                                     // cut short: one replacement
        {"\xC0\xAF", fffd + fffd},                        // overlong
        {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\x80\xBF", fffd + fffd},                        // stray continuation bytes
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(utf8_lossy(bytes), text);
}

// A name that is only white space means the default printer; any other name is passed on
// untrimmed.
TEST(PrinterChoice, BlankNamesMeanTheDefaultPrinter) {
    EXPECT_EQ(chosen_printer(std::nullopt), std::nullopt);
    EXPECT_EQ(chosen_printer(""), std::nullopt);
    EXPECT_EQ(chosen_printer(" \t\r\n"), std::nullopt);
    EXPECT_EQ(chosen_printer("\xE2\x80\x83"), std::nullopt);  // em space
    EXPECT_EQ(chosen_printer(" Office "), " Office ");
    EXPECT_EQ(chosen_printer("\xE2\x80\x8B"),
              "\xE2\x80\x8B");  // zero-width space is no white space
}

// Exit codes are shown as signed numbers, so -1 keeps its sign.
TEST(PrintJob, ExitCodesAreWrittenAsSignedNumbers) {
    EXPECT_EQ(tool_exit_text(1), "tiskový nástroj skončil s kódem 1");
    EXPECT_EQ(tool_exit_text(-1), "tiskový nástroj skončil s kódem -1");
}

// What CommandLineToArgvW (and the C runtime) hand back for a quoted command line.
std::vector<std::string> parse_windows_command_line(const std::string& line) {
    // Splits a command line as the Windows rules do. Spaces and tabs outside quotes separate
    // arguments, and backslashes matter only before a quote.
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) break;
        std::string argument;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                // 2n backslashes before a quote give n backslashes and leave the quote special.
                // 2n+1 give n backslashes and a literal quote; for a\\\"b that means one
                // backslash, then the quote, then b.
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else {
                // Backslashes not followed by a quote are kept as they are, including at the end
                // of the line.
                argument.append(backslashes, '\\');
                if (i == line.size()) break;
                if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
                argument += line[i];
            }
        }
        // An argument written as "" still arrives, as an empty string.
        arguments.push_back(argument);
    }
    return arguments;
}

// Round trip: quoting with windows_command_line and then parsing must give back each argument
// unchanged. The list includes empty, tab-only and trailing-backslash arguments and embedded
// quotes.
TEST(WindowsCommandLine, EveryArgumentComesBackWhole) {
    const std::vector<std::string> arguments = {"-NoProfile",
                                                "-Command",
                                                "Get-Printer | Select-Object -ExpandProperty Name",
                                                " Office Printer 2 ",
                                                "",
                                                "say \"hi\"",
                                                "C:\\Temp\\",
                                                "C:\\a b\\",
                                                "back\\\\\"slash",
                                                "\t"};
    const std::string line =
        windows_command_line("C:\\Program Files\\Voru\\bin\\PDFtoPrinter.exe", arguments);
    auto parsed = parse_windows_command_line(line);
    ASSERT_FALSE(parsed.empty());
    EXPECT_EQ(parsed.front(), "C:\\Program Files\\Voru\\bin\\PDFtoPrinter.exe");
    parsed.erase(parsed.begin());
    EXPECT_EQ(parsed, arguments) << line;
    EXPECT_EQ(quote_windows_argument("plain"), "plain");
    // An argument with no space, tab or quote is left unquoted, so its trailing backslash needs no
    // doubling.
    EXPECT_EQ(quote_windows_argument("C:\\Temp\\"), "C:\\Temp\\");
}

TEST(TemporaryFileName, ShortHiddenAndNewEveryTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 10'000; ++i) {
        const std::string name = temporary_file_name();
        // 25 characters are the ".hw-" prefix (4), 16 lowercase hex digits and ".part" (5).
        ASSERT_EQ(name.size(), 25u) << name;
        EXPECT_TRUE(name.starts_with(".hw-") && name.ends_with(".part")) << name;
        // Position 20 is the first non-hex character, so positions 4 to 19 are all hex digits.
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 4), 20u) << name;
        EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
    }
}

}  // namespace
}  // namespace hw::native
