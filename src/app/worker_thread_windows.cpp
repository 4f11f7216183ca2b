#include <windows.h>

#include "app/worker_thread.h"
#include "native/os_error.h"
#include "native/windows_text.h"

namespace hw {

struct WorkerThread::Native {
    HANDLE thread = nullptr;
    ~Native() {
        if (thread) CloseHandle(thread);
    }
};

void WorkerThread::NativeDeleter::operator()(Native* native) const { delete native; }

namespace {

DWORD WINAPI startRoutine(LPVOID self) {
    WorkerThread::enter(self);
    return 0;
}

}  // namespace

std::optional<std::string> WorkerThread::start(std::size_t stackBytes) {
    native_.reset(new Native);
    // The stack is reserved at this size, as the main thread's default is.
    native_->thread = CreateThread(nullptr, stackBytes, &startRoutine, this,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!native_->thread) return native::reason_text(native::last_os_error());
    return std::nullopt;
}

void WorkerThread::wait() { WaitForSingleObject(native_->thread, INFINITE); }

void WorkerThread::nameCurrentThread(const std::string& name) {
    // SetThreadDescription came with Windows 10 (1607); looked up, so older systems and
    // older SDK headers start the thread all the same, only without its name.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto setDescription =
        reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (setDescription) setDescription(GetCurrentThread(), native::widen(name).c_str());
}

}  // namespace hw
