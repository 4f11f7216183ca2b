/*
 * The pthread side of WorkerThread: starting with a set stack size, joining, and naming the
 * running thread.
 */
#include <pthread.h>

#include "app/worker_thread.h"
#include "native/os_error.h"

namespace hw {

struct WorkerThread::Native {
    pthread_t thread{};
};

void WorkerThread::NativeDeleter::operator()(Native* native) const { delete native; }

std::optional<std::string> WorkerThread::start(std::size_t stackBytes) {
    native_.reset(new Native);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, stackBytes);
    if (error == 0) {
        // The capture-free lambda converts to the plain function pointer pthread_create wants;
        // `this` arrives as its argument and goes to enter.
        error = pthread_create(
            &native_->thread, &attributes,
            [](void* self) -> void* {
                WorkerThread::enter(self);
                return nullptr;
            },
            this);
    }
    // Destroyed on success and failure alike; a setstacksize error skips the create.
    pthread_attr_destroy(&attributes);
    if (error != 0) return native::reason_text(native::os_error(error));
    return std::nullopt;
}

void WorkerThread::wait() { pthread_join(native_->thread, nullptr); }

void WorkerThread::nameCurrentThread(const std::string& name) {
    // Linux keeps 15 bytes of a thread's name; the rest is cut off, never refused.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace hw
