// The Windows file and printing layers on a Windows API (run under Wine on Linux): the error
// codes, the read-only retry, the existence tests and the printing tools with stand-ins.
//
//   windows_checks.exe <stand-in tool>
//
// Prints one line per check and ends with the number of failed checks as its exit code.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "native/file_system.h"
#include "native/print_job.h"
#include "native/system_locations.h"
#include "native/windows_print_backend.h"
#include "native/windows_text.h"

namespace {

using namespace hw::native;

// Counts failed checks; main returns it as the exit code.
int failures = 0;

void check(bool ok, const std::string& what, const std::string& detail = {}) {
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
                detail.c_str());
    if (!ok) ++failures;
}

std::string text_of(const std::optional<OsError>& error) {
    return error ? reason_text(*error) : "no failure";
}

// A file that cannot be opened reads as empty, so comparisons against a deleted log fail instead
// of crashing.
std::string read_all(const std::string& path) {
    std::string content;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            content.append(buffer, n);
        std::fclose(file);
    }
    return content;
}

bool exists(const std::string& path) {
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The order of these checks matters. The design file is written, replaced, held, made read-only
// and removed. The later loop then expects removing the already removed file to succeed too.
void file_commands(const std::string& folder) {
    const std::string design = folder + "\\design.pes";
    check(!write_file_replacing(design, bytes("a long first design")), "write creates");
    check(!write_file_replacing(design, bytes("short")) && read_all(design) == "short",
          "write replaces the whole content");
    // The write leaves no .part file next to the target once it has finished.
    check(!exists(folder + "\\.design.pes.part"), "no temporary file stays");
    const auto missing_folder = write_file_replacing(folder + "\\missing\\x.pes", bytes("x"));
    // Writing into a missing folder fails with ERROR_PATH_NOT_FOUND and must not create that
    // folder.
    check(missing_folder && missing_folder->code == ERROR_PATH_NOT_FOUND,
          "write into a missing folder fails with code 3", text_of(missing_folder));
    check(!exists(folder + "\\missing"), "no folder is created");

    check(is_regular_file(design) && !is_directory(design), "a file is a file");
    check(is_directory(folder) && !is_regular_file(folder), "a folder is a folder");
    check(!is_regular_file(folder + "\\gone") && !is_directory(folder + "\\gone"),
          "a missing path is neither");
    check(!is_regular_file("") && !is_directory(""), "an empty path is neither");

    // Held open by another program without any sharing: still seen as there.
    const HANDLE held = CreateFileW(widen(design).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    check(held != INVALID_HANDLE_VALUE && is_regular_file(design),
          "a file held open without sharing exists");
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);

    // A read-only file is deleted all the same, also where the deletion mark cannot be told
    // to ignore the read-only mark (FAT and exFAT disks, and Wine).
    SetFileAttributesW(widen(design).c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
    check((GetFileAttributesW(widen(design).c_str()) & FILE_ATTRIBUTE_READONLY) != 0,
          "the file is marked read-only");
    const auto removed = remove_file(design);
    check(!removed && !exists(design), "remove deletes a read-only file", text_of(removed));

    // The design file is already gone, the folder is missing and the drive Q: is absent; removal
    // counts as success in each case.
    for (const std::string& path :
         {design, folder + "\\missing\\x.pes", std::string("Q:\\no drive\\x.pes")}) {
        const auto failure = remove_file(path);
        check(!failure, "remove of a path that is not there succeeds: " + path, text_of(failure));
    }
    const auto folder_removal = remove_file(folder);
    // Removing a folder gives ERROR_ACCESS_DENIED and leaves it in place.
    check(folder_removal && folder_removal->code == ERROR_ACCESS_DENIED && is_directory(folder),
          "remove of a folder is refused with code 5 and the folder stays",
          text_of(folder_removal));
}

// Passing nullptr to SetEnvironmentVariableA deletes the variable, so an empty value unsets it.
void set_env(const char* name, const std::string& value) {
    SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
}

// One tool program serves as both PowerShell and PDFtoPrinter. It prints the listing only when its
// first argument is -NoProfile and logs every call to arguments.log.
void printing(const std::string& folder, const std::string& stand_in) {
    const std::string resources = folder + "\\app folder";
    const std::string tool = resources + "\\bin\\PDFtoPrinter.exe";
    const std::string powershell = folder + "\\powershell.exe";
    CreateDirectoryW(widen(resources).c_str(), nullptr);
    CreateDirectoryW(widen(resources + "\\bin").c_str(), nullptr);
    CopyFileW(widen(stand_in).c_str(), widen(tool).c_str(), FALSE);
    CopyFileW(widen(stand_in).c_str(), widen(powershell).c_str(), FALSE);
    const std::string log = folder + "\\arguments.log";
    const std::string copy = folder + "\\label-copy.pdf";
    set_env("HW_STAND_IN_LOG", log);
    // The scratch folder serves as the temp folder, so the label file appears there.
    const WindowsPrintBackend backend(WindowsPrintTools{powershell, resources, folder});

    const auto names = backend.list_printers();
    check(names == std::vector<std::string>{"Office", "Label Printer", "Last"},
          "list_printers splits and trims the query's lines");
    check(read_all(log) == "[-NoProfile][-Command][Get-Printer | Select-Object -ExpandProperty "
                           "Name]\n",
          "powershell gets exactly its three arguments", read_all(log));

    const std::string label = folder + "\\" + label_file_name();
    // Each job starts with an empty log, so the comparison sees exactly that one call.
    DeleteFileW(widen(log).c_str());
    // The copy is set only now, after the listing, so the tool copies its first argument, the
    // label file.
    set_env("HW_STAND_IN_COPY", copy);
    const auto named = backend.print_pdf(" Office 2 ", bytes("%PDF-1.4 label"));
    check(!named, "print_pdf on a named printer", named.value_or(""));
    check(read_all(log) == "[" + label + "][ Office 2 ]\n",
          "the tool gets the label file and the untrimmed name as one argument", read_all(log));
    check(read_all(copy) == "%PDF-1.4 label", "the tool reads the document");
    check(!exists(label), "the label file is gone once the tool has ended");

    DeleteFileW(widen(log).c_str());
    const auto by_default = backend.print_pdf("  ", bytes("%PDF"));
    check(!by_default && read_all(log) == "[" + label + "]\n",
          "a blank name means the default printer: only the file", read_all(log));

    // strtoul turns this into the all-bits-set value passed to ExitProcess, which the backend
    // reports as the signed -1.
    set_env("HW_STAND_IN_EXIT", "4294967295");
    const auto all_bits = backend.print_pdf(std::nullopt, bytes("%PDF"));
    check(all_bits == std::optional<std::string>("tiskový nástroj skončil s kódem -1"),
          "an exit code with all bits set reads -1", all_bits.value_or("no failure"));
    check(!exists(label), "the label file is gone after a failed tool");
    set_env("HW_STAND_IN_EXIT", "");

    // Without the tool the job must fail at start-up and leave the label file with this job's
    // content.
    DeleteFileW(widen(tool).c_str());
    const auto missing = backend.print_pdf(std::nullopt, bytes("%PDF kept"));
    check(missing && missing->rfind("print spawn: ", 0) == 0 &&
              missing->find(" (os error 2)") != std::string::npos,
          "a missing tool cannot be started", missing.value_or("no failure"));
    check(read_all(label) == "%PDF kept", "the label file stays when the tool cannot start");
    // Removed here because a failed start leaves it behind.
    DeleteFileW(widen(label).c_str());

    const auto tools_folder = executable_folder();
    check(tools_folder && !tools_folder->empty(), "the program's folder is known");
    check(!temporary_folder().empty(), "the temporary folder is known");
}

// Deletes recursively. The attributes are cleared first because a read-only file would otherwise
// block DeleteFileW.
void remove_tree(const std::wstring& folder) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(path);
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

// The usage error returns 100. Otherwise the exit code is the number of failed checks, so 0 means
// every check passed.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: windows_checks <stand-in tool>\n");
        return 100;
    }
    // The process id in the folder name keeps simultaneous runs apart.
    const std::string folder =
        temporary_folder() + "hw-windows-checks-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(widen(folder).c_str(), nullptr);
    file_commands(folder);
    printing(folder, argv[1]);
    // The tree is removed before the summary, whatever the checks found.
    remove_tree(widen(folder));
    std::printf("%d failed\n", failures);
    return failures;
}
