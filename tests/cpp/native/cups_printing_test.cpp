// The CUPS backend against the real scheduler and its PDF printer "HoopwrightPDF" that
// scripts/with-services.sh starts (scripts/private-cups.sh).

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "native/child_process.h"
#include "native/cups_print_backend.h"
#include "native/native_commands.h"
#include "test_support.h"

namespace hw::native {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The cups-pdf printer that the test services set up; listing must include it.
constexpr const char* kPrinter = "HoopwrightPDF";

// A one-page PDF with a valid cross-reference table.
std::vector<std::uint8_t> one_page_pdf() {
    // Four objects: the catalog, the page tree, one 288 by 144 point page, and its empty content
    // stream.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 288 144] /Contents 4 0 R >>",
        "<< /Length 0 >>\nstream\n\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is taken before the object is appended, so it points at the object's "N 0
        // obj" line, as the cross-reference table needs.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // One subsection starting at object 0 with objects + 1 = 5 entries; entry 0 is the head of the
    // free list with generation 65535.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const auto offset : offsets) {
        // Each entry is exactly 20 bytes: a 10-digit offset, a space, a 5-digit generation, " n "
        // and a newline. The 24-byte buffer holds that and the NUL. The first object starts right
        // after "%PDF-1.4\n", so its line is "0000000009 00000 n ".
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    // startxref gives the byte offset of the "xref" keyword that was saved before the table.
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return testing::bytes_of(pdf);
}

// Where cups-pdf puts this user's jobs: its "Out" setting with ${HOME} and ${USER} filled in,
// and its folder for jobs of unknown users.
std::vector<fs::path> output_folders() {
    // getpwuid can return null, in which case the root defaults below are used.
    const passwd* user = ::getpwuid(::getuid());
    const std::string home = user != nullptr ? user->pw_dir : "/root";
    const std::string name = user != nullptr ? user->pw_name : "root";
    std::string out = "${HOME}/PDF";
    std::string anonymous = "/var/spool/cups-pdf/ANONYMOUS";
    // If the config cannot be opened the loop reads nothing and the defaults stand.
    std::ifstream config("/etc/cups/cups-pdf.conf");
    for (std::string line; std::getline(config, line);) {
        std::smatch match;
        // Every matching line overwrites the value, so the last Out setting in the file wins.
        if (std::regex_match(line, match, std::regex(R"(\s*Out\s+(\S+)\s*)"))) out = match[1];
        if (std::regex_match(line, match, std::regex(R"(\s*AnonDirName\s+(\S+)\s*)")))
            anonymous = match[1];
    }
    // A setting of ${HOME}/PDF with a home of /home/op becomes /home/op/PDF.
    out = std::regex_replace(out, std::regex(R"(\$\{HOME\})"), home);
    out = std::regex_replace(out, std::regex(R"(\$\{USER\})"), name);
    return {out, anonymous};
}

// Only files whose names start with "hoopwright-label-" and this process's pid are counted, so
// jobs from other processes are ignored.
std::vector<fs::path> printed_labels() {
    const std::string prefix = "hoopwright-label-" + std::to_string(::getpid());
    std::vector<fs::path> found;
    for (const auto& folder : output_folders()) {
        // With an error_code a missing folder yields an empty iteration instead of throwing.
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(folder, missing)) {
            if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
        }
    }
    return found;
}

class RealCups : public ::testing::Test {
  protected:
    // A scheduler counts as running only if `lpstat -r` says "is running" and does not also say
    // "not running".
    void SetUp() override {
        const auto status = run_and_capture({"lpstat", {"-r"}});
        if (status && status->find("is running") != std::string::npos &&
            status->find("not running") == std::string::npos) {
            return;
        }
        // Inside the services script a missing scheduler is a failure; anywhere else the test is
        // skipped.
        if (std::getenv("HW_IN_DBUS_SESSION") != nullptr) {
            FAIL() << "no CUPS scheduler is running although scripts/with-services.sh should have "
                      "started one (scripts/private-cups.sh)";
        }
        GTEST_SKIP()
            << "no CUPS scheduler is running; run the suite inside scripts/with-services.sh";
    }

    // Starts as a failure so a handler that never replies shows "no answer" instead of a made-up
    // success.
    NativeAnswer call(const std::string& name, const std::string& args) const {
        NativeAnswer answer = NativeAnswer::failed("no answer");
        EXPECT_TRUE(
            handler_.handle(name, args, [&](NativeAnswer given) { answer = std::move(given); }));
        return answer;
    }

    // Prints through the handler and waits for cups-pdf to write the job's PDF.
    void expect_printed(const std::string& printer_json) {
        std::error_code ignored;
        // Outputs of earlier jobs from this process are deleted first, so exactly one file found
        // afterwards means this job.
        for (const auto& old : printed_labels()) fs::remove(old, ignored);

        const auto answer = call("print_pdf", R"({"printer":)" + printer_json + R"(,"pdf":)" +
                                                  testing::byte_array_json(one_page_pdf()) + "}");
        ASSERT_TRUE(answer.ok) << answer.failure;
        // temp_ is the backend's label folder; it must be empty once the handler has answered.
        EXPECT_TRUE(temp_.names().empty()) << "the label file stayed after lp ended";

        // The scheduler converts and writes the job after lp has handed it over.
        const auto complete = [](const fs::path& file) {
            return testing::read_file(file).find("%%EOF") != std::string::npos;
        };
        std::vector<fs::path> printed;
        // 1200 polls at 50 ms make the minute.
        for (int i = 0; i < 1200; ++i) {  // a bound of one minute against a hung scheduler
            printed = printed_labels();
            // The file can appear before the scheduler has finished writing it, so it must also
            // contain the PDF end marker.
            if (printed.size() == 1 && complete(printed.front())) break;
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(printed.size(), 1u) << "no PDF appeared in " << output_folders().front();
        EXPECT_EQ(testing::read_file(printed.front()).substr(0, 5), "%PDF-");
        fs::remove(printed.front(), ignored);
    }

    // Declared before handler_ so it is constructed first and its path exists when the backend's
    // tools are built from it.
    testing::ScratchFolder temp_;
    NativeCommandHandler handler_{
        std::make_shared<CupsPrintBackend>(CupsPrintTools{"lpstat", "lp", temp_.path().string()})};
};

TEST_F(RealCups, ListsThePdfPrinter) {
    // The answer's value is a JSON array of printer names.
    const auto answer = call("list_printers", "{}");
    ASSERT_TRUE(answer.ok);
    const auto names = answer.value.get<std::vector<std::string>>();
    EXPECT_NE(std::find(names.begin(), names.end(), kPrinter), names.end()) << answer.value.dump();
}

TEST_F(RealCups, PrintsALabelOnTheNamedPrinter) { expect_printed(R"("HoopwrightPDF")"); }

// A null printer names none, so lp is run without a printer name.
TEST_F(RealCups, PrintsALabelOnTheDefaultPrinter) { expect_printed("null"); }

TEST_F(RealCups, AnUnknownPrinterIsRefusedByLp) {
    const auto answer = call("print_pdf", R"({"printer":"No Such Printer","pdf":[37]})");
    // lp exits with status 1 for an unknown printer, and the failure text reports that exit code.
    EXPECT_EQ(answer.failure, "tiskový nástroj skončil s kódem 1");
    // The label file goes even when lp fails.
    EXPECT_TRUE(temp_.names().empty());
}

}  // namespace
}  // namespace hw::native
