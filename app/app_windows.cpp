#include "app/app_windows.hpp"

#include <windows.h>

#include <memory>
#include <mutex>
#include <thread>

#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/thread.hpp"
#include "lang/lang.hpp"

namespace vt {

namespace {

constexpr const wchar_t* instanceMutexName = L"Local\\VeltranoAC";
constexpr const wchar_t* showEventName = L"Local\\VeltranoACShow";

}  // namespace

instanceSeam defaultInstanceSeam() {
    return {.allowForeground = [] { (void)AllowSetForegroundWindow(ASFW_ANY); }};
}

std::string alreadyRunningText(bool console) {
    if (console) return tr(textKey::consoleAlreadyRunning) + "\n";
    return tr(textKey::boxAlreadyRunning);
}

instanceClaim claimInstance(const instanceSeam& seam) {
    // Never owned or waited on: the existence of the name is the lock.
    uniqueHandle m(CreateMutexW(nullptr, FALSE, instanceMutexName));
    const DWORD created = GetLastError();
    // ERROR_INVALID_HANDLE: the name belongs to an object of another kind (an event, a
    // semaphore...). Running anyway would make two agents of one logon; taking it for the lock
    // of another instance is the safe reading.
    // ERROR_ACCESS_DENIED: a mutex of that name exists that this user may not open, as one
    // made by an elevated process of the same logon is.
    const bool foreign = !m && (created == ERROR_INVALID_HANDLE || created == ERROR_ACCESS_DENIED);
    if (created == ERROR_ALREADY_EXISTS || foreign) {
        m.reset();
        std::string squatted;
        if (foreign)
            squatted = created == ERROR_ACCESS_DENIED
                           ? "el nombre Local\\VeltranoAC existe pero no se puede abrir (acceso denegado)"
                           : "el nombre Local\\VeltranoAC lo ocupa otro programa con un objeto que no es el de "
                             "Veltrano AC";
        // Only the right to signal; absent when the first instance has no watcher.
        uniqueHandle ev{OpenEventW(EVENT_MODIFY_STATE, FALSE, showEventName)};
        if (!ev) return {false, false, std::move(squatted), [] {}};
        if (seam.allowForeground) seam.allowForeground();
        const bool signalled = SetEvent(ev.get()) != FALSE;
        return {false, signalled, std::move(squatted), [] {}};
    }
    if (!m) return {true, false, {}, [] {}};
    // The release may come from any thread, and more than once.
    struct held {
        std::mutex mu;
        uniqueHandle h;
    };
    auto lock = std::make_shared<held>();
    lock->h = std::move(m);
    return {true, false, {}, [lock] {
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
    startDetached([ev, show = std::move(show)] {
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
    });
}

}  // namespace vt
