#include <windows.h>

#include "native/file_system.h"
#include "native/temporary_name.h"
#include "native/windows_text.h"

namespace hw::native {
namespace {

std::optional<OsError> write_all(HANDLE file, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const DWORD chunk =
            data.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(file, data.data(), chunk, &written, nullptr)) return last_os_error();
        data = data.subspan(written);
    }
    return std::nullopt;
}

// FileDispositionInfoEx (Windows 10 1809 and later), by number: older SDK headers lack the name.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// System error codes that say the path is not there: file, folder, drive, network path, share.
bool is_not_found(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_INVALID_DRIVE || code == ERROR_BAD_NETPATH || code == ERROR_BAD_NET_NAME;
}

// How a file system or an older Windows refuses FileDispositionInfoEx. FAT and exFAT, the file
// systems of USB disks and flash drives, know only the plain deletion mark.
bool lacks_extended_disposition(DWORD code) {
    return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED ||
           code == ERROR_INVALID_FUNCTION;
}

// Deletes a read-only file where the deletion mark cannot be told to ignore the read-only
// mark: clears that mark through a handle opened for deletion, marks the file for deletion,
// and puts the read-only mark back when the file still cannot be deleted.
bool delete_clearing_read_only(const std::wstring& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool deleted = false;
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
        (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        const DWORD original = basic.FileAttributes;
        FILE_BASIC_INFO change{};  // times of 0 stay as they are
        change.FileAttributes = original & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (change.FileAttributes == 0) change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (SetFileInformationByHandle(file, FileBasicInfo, &change, sizeof change)) {
            FILE_DISPOSITION_INFO disposition{TRUE};
            deleted = SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                                 sizeof disposition) != FALSE;
            if (!deleted) {
                change.FileAttributes = original;
                SetFileInformationByHandle(file, FileBasicInfo, &change, sizeof change);
            }
        }
    }
    CloseHandle(file);
    return deleted;
}

// The attributes of what `path` names, links followed. When another program holds the file
// open without sharing, or opening it is refused, its folder's listing still tells.
std::optional<DWORD> attributes_of(const std::wstring& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        const BOOL ok = GetFileInformationByHandle(file, &info);
        CloseHandle(file);
        if (ok) return info.dwFileAttributes;
        return std::nullopt;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) return std::nullopt;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(search);
    return found.dwFileAttributes;
}

}  // namespace

std::optional<OsError> write_file_replacing(const std::string& path,
                                            std::span<const std::uint8_t> data) {
    const std::wstring target = widen(path);
    const auto cut = target.find_last_of(L"\\/:");
    const std::wstring folder = cut == std::wstring::npos ? L"" : target.substr(0, cut + 1);
    const std::wstring name = cut == std::wstring::npos ? target : target.substr(cut + 1);
    if (name.empty() || name == L"." || name == L"..") {
        // No file name: the path names a folder or nothing; the system says why.
        const HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return last_os_error();
        CloseHandle(file);
        return os_error(ERROR_ACCESS_DENIED);
    }

    // A new file under a name no file held: an existing file is never opened, let alone
    // emptied or removed.
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kTemporaryNameAttempts && file == INVALID_HANDLE_VALUE;
         ++attempt) {
        temporary = folder + widen(temporary_file_name());
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    if (file == INVALID_HANDLE_VALUE) return last_os_error();
    auto failure = write_all(file, data);
    if (!failure && !FlushFileBuffers(file)) failure = last_os_error();
    CloseHandle(file);
    // A read-only target or one held open without sharing refuses the replacement, as it
    // would refuse being written in place.
    if (!failure && !MoveFileExW(temporary.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = last_os_error();
    }
    if (failure) DeleteFileW(temporary.c_str());
    return failure;
}

std::optional<OsError> remove_file(const std::string& path) {
    const std::wstring wide = widen(path);
    if (DeleteFileW(wide.c_str())) return std::nullopt;
    const DWORD code = GetLastError();
    if (is_not_found(code)) return std::nullopt;
    if (code != ERROR_ACCESS_DENIED) return os_error(static_cast<int>(code));

    // Refused: perhaps only the read-only mark. Open it for deletion once more, ignoring the
    // mark (folders cannot be opened this way, so they stay refused).
    const HANDLE file =
        CreateFileW(wide.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        FILE_DISPOSITION_INFO_EX disposition{FILE_DISPOSITION_FLAG_DELETE |
                                             FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
                                             FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
        const BOOL deleted =
            SetFileInformationByHandle(file, kDispositionInfoEx, &disposition, sizeof disposition);
        const DWORD refusal = deleted ? ERROR_SUCCESS : GetLastError();
        CloseHandle(file);
        if (deleted) return std::nullopt;
        if (lacks_extended_disposition(refusal) && delete_clearing_read_only(wide)) {
            return std::nullopt;
        }
    }
    return os_error(ERROR_ACCESS_DENIED);
}

bool is_regular_file(const std::string& path) {
    const auto attributes = attributes_of(widen(path));
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool is_directory(const std::string& path) {
    const auto attributes = attributes_of(widen(path));
    return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<LabelFileFailure> write_label_file(const std::string& path,
                                                 std::span<const std::uint8_t> data) {
    const HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return LabelFileFailure{LabelFileFailure::Step::create, last_os_error()};
    }
    auto failure = write_all(file, data);
    CloseHandle(file);
    if (failure) return LabelFileFailure{LabelFileFailure::Step::write, *failure};
    return std::nullopt;
}

}  // namespace hw::native
