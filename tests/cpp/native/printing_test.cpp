// Both printing backends driven with stand-in programs that record how they were called.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "native/cups_print_backend.h"
#include "native/print_job.h"
#include "native/windows_print_backend.h"
#include "test_support.h"

namespace hw::native {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_script;
using testing::write_text;

enum class Backend { windows, cups };

void PrintTo(Backend backend, std::ostream* out) {
    *out << (backend == Backend::windows ? "Windows" : "CUPS");
}

std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::windows ? "Windows" : "Cups";
}

// Fixture for both backends. Each instance gets a fresh ScratchFolder. record_ collects what the
// scripts write, temp_ is the folder the backend writes its label file into, and resources_/bin
// holds the Windows tool. The path fields are initialised from folder_, so folder_ must stay
// declared first.
class StandInPrinting : public ::testing::TestWithParam<Backend> {
  protected:
    // The folders must exist before the scripts are written into them. The record folder must also
    // exist before any script runs, because every script writes there.
    void SetUp() override {
        fs::create_directories(record_);
        fs::create_directories(temp_);
        fs::create_directories(resources_ / "bin");
        // The query script written next reads back record/listing; when that file is absent its
        // cat prints nothing, which gives an empty listing.
        install_tool();
        // The printer query: records its arguments and input, writes a little noise to its
        // error output and the prepared listing to its standard output.
        write_script(query_path(), record_arguments("q-arg") + "cat > '" +
                                       (record_ / "q-stdin").string() +
                                       "'\necho 'an error' >&2\ncat '" +
                                       (record_ / "listing").string() + "' 2>/dev/null\nexit 0\n");
    }

    bool windows() const { return GetParam() == Backend::windows; }
    // Both backends are handed an ordinary shell script as their query program here, whatever its
    // name says.
    fs::path query_path() const { return folder_.path() / (windows() ? "powershell" : "lpstat"); }
    // The CUPS backend is given the lp path directly. The Windows backend gets only the resource
    // folder and must find bin/PDFtoPrinter.exe under it, which WindowsStandInPrinting checks.
    fs::path tool_path() const {
        return windows() ? resources_ / "bin" / "PDFtoPrinter.exe" : folder_.path() / "lp";
    }

    // Builds a shell snippet that stores argument n in prefix followed by n, using printf '%s' so
    // nothing is trimmed or added, and then stores the count. For arguments "-d" and "Office" it
    // leaves arg0 = -d, arg1 = Office and arg-count = 2. last keeps the final argument.
    std::string record_arguments(const std::string& prefix) const {
        return "n=0\nfor a in \"$@\"; do printf '%s' \"$a\" > '" + record_.string() + "/" + prefix +
               "'$n; n=$((n+1)); last=$a; done\necho $n > '" + record_.string() + "/" + prefix +
               "-count'\n";
    }

    // The printing tool: records its arguments, keeps a copy of the label file it was given
    // and ends with the code in record/exit-code (0 when there is none).
    void install_tool() const {
        // The Windows tool takes the label file as its first argument, while lp takes it last,
        // after any "-d printer".
        const std::string label = windows() ? "$1" : "$last";
        // When record/exit-code is missing, cat fails and the fallback echo supplies 0.
        write_script(tool_path(), record_arguments("arg") + "cp \"" + label + "\" '" +
                                      (record_ / "label-copy").string() + "'\nexit $(cat '" +
                                      (record_ / "exit-code").string() +
                                      "' 2>/dev/null || echo 0)\n");
    }

    // Each call builds a new backend, so a test can change scripts or time limits between jobs.
    std::unique_ptr<PrintBackend> backend(
        std::chrono::milliseconds time_limit = kPrintTimeLimit) const {
        if (windows()) {
            WindowsPrintTools tools{query_path().string(), resources_.string(), temp_.string()};
            tools.time_limit = time_limit;
            return std::make_unique<WindowsPrintBackend>(std::move(tools));
        }
        CupsPrintTools tools{query_path().string(), tool_path().string(), temp_.string()};
        tools.time_limit = time_limit;
        return std::make_unique<CupsPrintBackend>(std::move(tools));
    }
    // Lets a test pass no resource folder at all, which the time-limit default leaves unchanged.
    std::unique_ptr<PrintBackend> windows_backend(
        std::optional<std::string> resource_folder) const {
        return std::make_unique<WindowsPrintBackend>(
            WindowsPrintTools{query_path().string(), std::move(resource_folder), temp_.string()});
    }

    // Gives an empty list when the script never finished its loop, because the count file is
    // written last. Otherwise it reads prefix0 up to prefix(count-1) in order.
    std::vector<std::string> recorded(const std::string& prefix) const {
        std::vector<std::string> arguments;
        if (!fs::exists(record_ / (prefix + "-count"))) return arguments;
        const int count = std::stoi(read_file(record_ / (prefix + "-count")));
        for (int i = 0; i < count; ++i) {
            arguments.push_back(read_file(record_ / (prefix + std::to_string(i))));
        }
        return arguments;
    }
    bool tool_ran() const { return fs::exists(record_ / "arg-count"); }

    // The label name the backend is expected to use depends only on the temp folder and the
    // process id. Two jobs in one process therefore share a file, which
    // AJobAfterAFailedOneOverwritesTheLeftLabelFile relies on.
    std::string label_path() const {
        return (temp_ / ("hoopwright-label-" + std::to_string(::getpid()) + ".pdf")).string();
    }
    // For the printer " Office Printer 2 ", Windows expects {label, " Office Printer 2 "} and CUPS
    // expects {"-d", " Office Printer 2 ", label}. Without a printer both expect the label alone.
    std::vector<std::string> expected_arguments(const std::optional<std::string>& printer) const {
        if (windows()) {
            if (printer) return {label_path(), *printer};
            return {label_path()};
        }
        if (printer) return {"-d", *printer, label_path()};
        return {label_path()};
    }

    testing::ScratchFolder folder_;
    fs::path record_ = folder_.path() / "record";
    fs::path temp_ = folder_.path() / "tmp";
    fs::path resources_ = folder_.path() / "app folder";
    const std::vector<std::uint8_t> pdf_ = testing::bytes_of("%PDF-1.4 label\n%%EOF\n");
};

// The spaces around the name must survive, and the label file must be removed once the tool has
// read it.
TEST_P(StandInPrinting, ANamedPrinterReachesTheToolAsOneArgumentUntrimmed) {
    const auto failure = backend()->print_pdf(" Office Printer 2 ", pdf_);
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(recorded("arg"), expected_arguments(" Office Printer 2 "));
    EXPECT_EQ(read_file(record_ / "label-copy"), std::string(pdf_.begin(), pdf_.end()));
    EXPECT_FALSE(fs::exists(label_path())) << "the label file stayed after the tool ended";
}

TEST_P(StandInPrinting, NoNameOrABlankNameMeansTheDefaultPrinter) {
    const std::optional<std::string> defaults[] = {std::nullopt, "", "   ",
                                                   "\t\xC2\xA0\xE3\x80\x80\n"};
    // The record folder is emptied each round so argument files from the previous job cannot mix
    // into this comparison.
    for (const auto& printer : defaults) {
        fs::remove_all(record_);
        fs::create_directories(record_);
        EXPECT_EQ(backend()->print_pdf(printer, pdf_), std::nullopt);
        EXPECT_EQ(recorded("arg"), expected_arguments(std::nullopt)) << printer.value_or("(none)");
    }
}

TEST_P(StandInPrinting, AToolEndingWithAnErrorGivesItsCodeAndTheLabelFileGoes) {
    // 255 is the largest code a shell script can end with.
    for (const int code : {1, 7, 255}) {
        write_text(record_ / "exit-code", std::to_string(code));
        EXPECT_EQ(backend()->print_pdf("Office", pdf_),
                  "tiskový nástroj skončil s kódem " + std::to_string(code));
        EXPECT_FALSE(fs::exists(label_path()));
    }
}

// A spooler that hangs: the tool is ended once its time is up, and the job says so.
TEST_P(StandInPrinting, AToolPastItsTimeIsEndedAndTheLabelFileGoes) {
    const fs::path pid_file = record_ / "tool.pid";
    // exec makes sleep keep the pid the script wrote, so the pid read afterwards names the very
    // process the backend has to stop.
    write_script(tool_path(), "echo $$ > '" + pid_file.string() + "'\nexec sleep 600\n");
    EXPECT_EQ(backend(std::chrono::milliseconds(1500))->print_pdf("Office", pdf_),
              "print timeout: the printing tool did not end within 1500 ms and was stopped");
    EXPECT_FALSE(fs::exists(label_path()));
    const pid_t tool = std::stoi(read_file(pid_file));
    // kill with signal 0 only checks that the process exists; a nonzero result means it is gone.
    EXPECT_NE(::kill(tool, 0), 0) << "the tool still runs";

    // A tool that ends within its time prints as before, and the shipped bound is two minutes.
    install_tool();
    EXPECT_EQ(backend(std::chrono::milliseconds(1500))->print_pdf("Office", pdf_), std::nullopt);
    EXPECT_EQ(kPrintTimeLimit, std::chrono::minutes(2));
    // The limit is written in whole seconds here but in milliseconds for 1500 above.
    EXPECT_EQ(tool_timeout_text(kPrintTimeLimit),
              "print timeout: the printing tool did not end within 120 s and was stopped");
}

TEST_P(StandInPrinting, AMissingToolLeavesTheLabelFileWhole) {
    fs::remove(tool_path());
    EXPECT_EQ(backend()->print_pdf(std::nullopt, pdf_),
              "print spawn: No such file or directory (os error 2)");
    // A tool that cannot start leaves the written label behind, unlike a tool that runs and fails.
    EXPECT_EQ(read_file(label_path()), std::string(pdf_.begin(), pdf_.end()));
}

TEST_P(StandInPrinting, AToolThatIsNoProgramCannotBeStarted) {
    ::chmod(tool_path().c_str(), 0644);
    EXPECT_EQ(backend()->print_pdf(std::nullopt, pdf_),
              "print spawn: Permission denied (os error 13)");
    EXPECT_TRUE(fs::exists(label_path()));
}

// An argument ends at its first NUL character on its way to the tool, so a name holding one
// would print on another printer: the tool is not started.
TEST_P(StandInPrinting, APrinterNameWithANulCharacterStartsNoTool) {
    // The explicit length 7 keeps the NUL inside the string instead of ending it at "Off".
    EXPECT_EQ(backend()->print_pdf(std::string("Off\0ice", 7), pdf_),
              "print spawn: argument contains a NUL character");
    EXPECT_FALSE(tool_ran());
    EXPECT_EQ(read_file(label_path()), std::string(pdf_.begin(), pdf_.end()));
}

// An empty document still becomes a label file and a run; exit code 3 yields the exit-code text.
TEST_P(StandInPrinting, AnEmptyDocumentStillRunsTheTool) {
    write_text(record_ / "exit-code", "3");
    EXPECT_EQ(backend()->print_pdf(std::nullopt, {}), "tiskový nástroj skončil s kódem 3");
    EXPECT_TRUE(tool_ran());
    EXPECT_EQ(read_file(record_ / "label-copy"), "");
}

// The first job leaves a 5000-byte file. The second, much shorter job must replace it entirely, or
// its copy would keep the old tail.
TEST_P(StandInPrinting, AJobAfterAFailedOneOverwritesTheLeftLabelFile) {
    fs::remove(tool_path());
    EXPECT_NE(backend()->print_pdf(std::nullopt, testing::bytes_of(std::string(5000, 'x'))),
              std::nullopt);
    ASSERT_EQ(fs::file_size(label_path()), 5000u);

    install_tool();
    EXPECT_EQ(backend()->print_pdf(std::nullopt, pdf_), std::nullopt);
    EXPECT_EQ(read_file(record_ / "label-copy"), std::string(pdf_.begin(), pdf_.end()));
    EXPECT_FALSE(fs::exists(label_path()));
}

TEST_P(StandInPrinting, AMissingTemporaryFolderFailsBeforeTheTool) {
    fs::remove_all(temp_);
    EXPECT_EQ(backend()->print_pdf(std::nullopt, pdf_),
              "temp: No such file or directory (os error 2)");
    EXPECT_FALSE(tool_ran());
}

// A link already sitting at the label name must make the job fail before anything is written
// through it: the target keeps its content and no tool runs.
TEST_P(StandInPrinting, ALinkPlantedUnderTheLabelNameIsNotFollowed) {
    write_text(folder_.path() / "victim", "precious");
    fs::create_symlink(folder_.path() / "victim", label_path());
    EXPECT_EQ(backend()->print_pdf(std::nullopt, pdf_),
              "temp: Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(read_file(folder_.path() / "victim"), "precious");
    EXPECT_FALSE(tool_ran());
}

TEST_P(StandInPrinting, ListsTheQueryOutputLineByLine) {
    // CRLF endings, blank lines and surrounding spaces or tabs are dropped. Each of the two
    // invalid bytes becomes one replacement character.
    write_text(record_ / "listing",
               "  Office \r\n\r\n\tLabel Printer\n\xFF\xFE"
               "Bad\n\nLast");
    EXPECT_EQ(backend()->list_printers(), (std::vector<std::string>{"Office", "Label Printer",
                                                                    "\xEF\xBF\xBD\xEF\xBF\xBD"
                                                                    "Bad",
                                                                    "Last"}));
    if (windows()) {
        EXPECT_EQ(recorded("q-arg"),
                  (std::vector<std::string>{"-NoProfile", "-Command",
                                            "Get-Printer | Select-Object -ExpandProperty Name"}));
    } else {
        EXPECT_EQ(recorded("q-arg"), std::vector<std::string>{"-e"});
    }
    // The query script copied its standard input to q-stdin, so an empty file shows it was given
    // no input.
    EXPECT_EQ(read_file(record_ / "q-stdin"), "") << "the query's input must be empty";
}

TEST_P(StandInPrinting, AQueryThatCannotRunOrFindsNothingListsNothing) {
    // Without record/listing the query prints only to its error output, which is not read as
    // names.
    EXPECT_TRUE(backend()->list_printers().empty());  // no listing: nothing on standard output

    write_script(query_path(), "echo 'no printers' >&2\nexit 1\n");
    EXPECT_TRUE(backend()->list_printers().empty());

    fs::remove(query_path());
    EXPECT_TRUE(backend()->list_printers().empty());
}

INSTANTIATE_TEST_SUITE_P(BothBackends, StandInPrinting,
                         ::testing::Values(Backend::windows, Backend::cups), backend_name);

// Reuses the fixture for cases that concern only the Windows backend, instantiated with that value
// alone.
class WindowsStandInPrinting : public StandInPrinting {};

// The label file is written before the resource folder is needed, so it stays behind when the
// tool's path cannot be formed.
TEST_P(WindowsStandInPrinting, AnUnknownResourceFolderFailsAfterTheLabelFileIsWritten) {
    EXPECT_EQ(windows_backend(std::nullopt)->print_pdf("Office", pdf_),
              "helper path: unknown path");
    EXPECT_EQ(read_file(label_path()), std::string(pdf_.begin(), pdf_.end()));
    EXPECT_FALSE(tool_ran());
}

TEST_P(WindowsStandInPrinting, TheToolLiesInTheBinFolderOfTheResourceFolder) {
    EXPECT_EQ(backend()->print_pdf(std::nullopt, pdf_), std::nullopt);
    EXPECT_TRUE(tool_ran());
}

INSTANTIATE_TEST_SUITE_P(WindowsBackend, WindowsStandInPrinting,
                         ::testing::Values(Backend::windows), backend_name);

}  // namespace
}  // namespace hw::native
