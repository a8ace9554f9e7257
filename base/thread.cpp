/*
 * Moves a callable to the heap and hands its raw pointer to a thread that is born detached; the
 * thread's entry function takes the pointer over and frees the callable after running it.
 */
#include "base/thread.hpp"

#include <pthread.h>

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

namespace vt {

namespace {

void* runDetached(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    try {
        (*body)();
    } catch (...) {
        std::terminate();
    }
    return nullptr;
}

}  // namespace

void startDetached(std::function<void()> body) {
    auto job = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attr;
    int e = pthread_attr_init(&attr);
    if (e == 0) {
        e = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t t;
        if (e == 0) e = pthread_create(&t, &attr, runDetached, job.get());
        pthread_attr_destroy(&attr);
    }
    // pthread functions return their error code instead of setting errno. On failure job still
    // owns the callable, so the throw frees it.
    if (e != 0) throw std::system_error(e, std::generic_category(), "pthread_create");
    job.release();  // the thread owns it now
}

}  // namespace vt
