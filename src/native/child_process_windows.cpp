/*
 * Starts and awaits child programs on Windows. Each runner builds one command line, starts the
 * program with inherited standard handles and registers its process handle with the calling
 * thread's child group, so another thread can terminate it. It then waits, leaves the group, and
 * only after that closes the handle, so the group's ender never uses a closed handle.
 * run_and_capture replaces the standard handles with the NUL device and the write end of a pipe
 * whose read end only the parent keeps.
 */
#include <windows.h>

#include <bit>
#include <cstdint>

#include "native/child_group.h"
#include "native/child_process.h"
#include "native/windows_command_line.h"
#include "native/windows_text.h"

namespace hw::native {
namespace {

// Starts the program with the given standard handles (inherited), default creation flags,
// this program's environment and current folder.
std::variant<PROCESS_INFORMATION, OsError> start(const ChildCommand& command, HANDLE input,
                                                 HANDLE output, HANDLE error) {
    // CreateProcessW may write into its command-line argument, so it gets a writable wide buffer
    // rather than a constant string.
    std::wstring line = widen(windows_command_line(command.program, command.arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION process{};
    // Handle inheritance is on (TRUE), which is what lets the child use the three handles set in
    // the startup information.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return last_os_error();
    }
    // Only the process handle is used later, so the thread handle is closed at once.
    CloseHandle(process.hThread);
    return process;
}

// Ends the child when another thread ends the group (a tool that never ends). The handle
// stays valid until it is closed, after the child has left the group.
ChildMembership join_group(HANDLE process) {
    return ChildMembership([process] { TerminateProcess(process, 1); });
}

std::variant<int, OsError> wait_for(HANDLE process) {
    DWORD code = 0;
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &code)) {
        return last_os_error();
    }
    // The DWORD exit code is reinterpreted bit for bit as signed, so a code with its top bit set
    // comes out as a negative int.
    return std::bit_cast<std::int32_t>(code);
}

HANDLE open_null(DWORD access) {
    // Inheritable, so the child can use this handle as its standard input or error.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::optional<std::string> run_and_capture(const ChildCommand& command) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) return std::nullopt;
    // Only the write end may reach the child; the parent's read end is kept out of it.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    const HANDLE input = open_null(GENERIC_READ);
    const HANDLE error = open_null(GENERIC_WRITE);

    const auto started = start(command, input, write_end, error);
    // The parent's copy of the write end is closed right after the start. ReadFile can then report
    // the broken pipe once the child's copy closes; keeping it open would block the read loop
    // forever.
    CloseHandle(write_end);
    CloseHandle(input);
    CloseHandle(error);
    if (!std::holds_alternative<PROCESS_INFORMATION>(started)) {
        CloseHandle(read_end);
        return std::nullopt;
    }
    const HANDLE process = std::get<PROCESS_INFORMATION>(started).hProcess;
    ChildMembership membership = join_group(process);

    std::string output;
    char buffer[8192];
    bool read_ok = true;
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(read_end, buffer, sizeof buffer, &count, nullptr)) {
            // A broken pipe is the normal end of output; any other read failure makes the capture
            // give none.
            read_ok = GetLastError() == ERROR_BROKEN_PIPE;  // the child closed its end
            break;
        }
        if (count == 0) break;
        output.append(buffer, count);
    }
    CloseHandle(read_end);
    // Waits before leaving the group, so a group ending during the read or the wait can still
    // terminate the child through this handle.
    const auto ended = wait_for(process);
    membership.leave();
    CloseHandle(process);
    if (!read_ok || !std::holds_alternative<int>(ended)) return std::nullopt;
    return output;
}

std::variant<int, OsError, TimedOut> run_and_wait_within(const ChildCommand& command,
                                                         std::chrono::milliseconds limit) {
    const auto started = start(command, GetStdHandle(STD_INPUT_HANDLE),
                               GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
    if (const auto* error = std::get_if<OsError>(&started)) return *error;
    const HANDLE process = std::get<PROCESS_INFORMATION>(started).hProcess;
    ChildMembership membership = join_group(process);
    // The limit is passed as DWORD milliseconds. On timeout the child is terminated with code 1
    // and then still awaited, so it has ended before TimedOut is returned.
    const bool timed_out =
        WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_TIMEOUT;
    if (timed_out) TerminateProcess(process, 1);
    const auto ended = wait_for(process);
    membership.leave();
    CloseHandle(process);
    if (timed_out) return TimedOut{};
    if (const auto* error = std::get_if<OsError>(&ended)) return *error;
    return std::get<int>(ended);
}

std::variant<int, OsError> run_and_wait(const ChildCommand& command) {
    const auto started = start(command, GetStdHandle(STD_INPUT_HANDLE),
                               GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
    if (const auto* error = std::get_if<OsError>(&started)) return *error;
    const HANDLE process = std::get<PROCESS_INFORMATION>(started).hProcess;
    ChildMembership membership = join_group(process);
    const auto ended = wait_for(process);
    membership.leave();
    CloseHandle(process);
    return ended;
}

}  // namespace hw::native
