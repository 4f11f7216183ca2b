// A stand-in for PowerShell and for the PDF printing tool: appends its arguments, each in
// brackets, as one line to the file named by HW_STAND_IN_LOG, copies the file named by its
// first argument to HW_STAND_IN_COPY when that is set, prints a printer listing when asked as
// PowerShell is, and ends with the exit code in HW_STAND_IN_EXIT (0 when unset).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (const char* log_path = std::getenv("HW_STAND_IN_LOG")) {
        if (FILE* log = std::fopen(log_path, "ab")) {
            for (int i = 1; i < argc; ++i) std::fprintf(log, "[%s]", argv[i]);
            std::fprintf(log, "\n");
            std::fclose(log);
        }
    }
    if (const char* copy = std::getenv("HW_STAND_IN_COPY"); copy != nullptr && argc > 1) {
        CopyFileA(argv[1], copy, FALSE);
    }
    if (argc > 1 && std::string(argv[1]) == "-NoProfile") {
        std::printf("  Office \r\n\r\n\tLabel Printer\nLast");
    }
    const char* code = std::getenv("HW_STAND_IN_EXIT");
    ExitProcess(code != nullptr ? static_cast<UINT>(std::strtoul(code, nullptr, 10)) : 0u);
}
