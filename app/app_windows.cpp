#include "app/app_windows.hpp"

#include <windows.h>

#include <memory>
#include <mutex>
#include <thread>

#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"

namespace vt {

namespace {

constexpr const wchar_t* instanceMutexName = L"Local\\VeltranoAC";
constexpr const wchar_t* showEventName = L"Local\\VeltranoACShow";

}  // namespace

instanceClaim claimInstance() {
    // Never owned or waited on: the existence of the name is the lock.
    uniqueHandle m(CreateMutexW(nullptr, FALSE, instanceMutexName));
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        m.reset();
        // Only the right to signal; absent when the first instance has no watcher.
        if (uniqueHandle ev{OpenEventW(EVENT_MODIFY_STATE, FALSE, showEventName)}) SetEvent(ev.get());
        return {false, [] {}};
    }
    if (!m) return {true, [] {}};
    // The release may come from any thread, and more than once.
    struct held {
        std::mutex mu;
        uniqueHandle h;
    };
    auto lock = std::make_shared<held>();
    lock->h = std::move(m);
    return {true, [lock] {
                std::lock_guard lk(lock->mu);
                lock->h.reset();
            }};
}

void watchShowRequests(std::function<void()> show) {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, showEventName);
    if (!ev) {
        logf("aviso entre instancias: no se pudo crear el evento %s: %s", "Local\\VeltranoACShow",
             systemErrorText(GetLastError()).c_str());
        return;
    }
    // Detached on purpose: the watcher serves the whole life of the process, and the handle
    // is released by the system when the process ends.
    std::thread([ev, show = std::move(show)] {
        for (;;) {
            DWORD r = WaitForSingleObject(ev, INFINITE);
            if (r == WAIT_FAILED) {
                Sleep(1000);
                continue;
            }
            if (r != WAIT_OBJECT_0) continue;
            try {
                if (show) show();
            } catch (const std::exception& ex) {
                logf("aviso entre instancias: %s", ex.what());
            } catch (...) {
                logLine("aviso entre instancias: error inesperado al mostrar la ventana");
            }
        }
    }).detach();
}

}  // namespace vt
