#include "app/installer.hpp"

#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "app/cli.hpp"
#include "base/exepath_windows.hpp"
#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/settings.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "state/autostart_windows.hpp"
#include "state/installed_windows.hpp"
#include "state/restart_note.hpp"

namespace vt {

namespace {

constexpr const wchar_t* instanceMutexName = L"Local\\VeltranoAC";
constexpr const wchar_t* quitEventName = L"Local\\VeltranoACQuit";

// How long the running client gets to close by itself, and its leftovers after it.
constexpr auto clientGrace = std::chrono::seconds(20);
// One limit for all the leftovers together, not for each process.
constexpr auto leftoverGrace = std::chrono::seconds(5);

// Tests only that the name exists. The handle closes on return, so the probe does not itself keep
// the mutex alive.
bool instanceRunning() {
    uniqueHandle m(OpenMutexW(SYNCHRONIZE, FALSE, instanceMutexName));
    if (m) return true;
    // Any other failure (an object of another kind holds the name, say) counts as running.
    return GetLastError() != ERROR_FILE_NOT_FOUND;
}

// Tests done before the clock, so even a zero limit gives it one try. The steady clock keeps the
// limit right when the system time is changed.
template <class Pred>
bool waitUntil(Pred done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Sleep(50);
    }
    return true;
}

// The other processes of this very program file (the client and its window processes).
std::vector<uniqueHandle> otherCopies(const std::wstring& self) {
    // The caller owns the handles. While one is open its process id cannot be reused, so a later
    // wait or termination reaches the process that was matched here.
    std::vector<uniqueHandle> out;
    uniqueHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return out;
    PROCESSENTRY32W pe{};
    // Process32FirstW fails unless the size is set first.
    pe.dwSize = sizeof pe;
    const DWORD me = GetCurrentProcessId();
    for (BOOL ok = Process32FirstW(snap.get(), &pe); ok; ok = Process32NextW(snap.get(), &pe)) {
        // Without the id test the step would wait for itself and then end itself. The name test
        // spares opening unrelated processes.
        if (pe.th32ProcessID == me || lstrcmpiW(pe.szExeFile, L"VeltranoAC.exe") != 0) continue;
        uniqueHandle p(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pe.th32ProcessID));
        if (!p) continue;
        std::wstring image(32768, L'\0');
        // On input the buffer size in characters, on output the path length without its
        // terminator.
        DWORD n = static_cast<DWORD>(image.size());
        if (!QueryFullProcessImageNameW(p.get(), 0, image.data(), &n)) continue;
        image.resize(n);
        if (samePath(image, self)) out.push_back(std::move(p));
    }
    return out;
}

// A zero timeout makes this a poll that returns at once.
bool ended(const uniqueHandle& p) { return WaitForSingleObject(p.get(), 0) == WAIT_OBJECT_0; }

// The command line of the process with id `pid`: NtQueryInformationProcess's
// ProcessCommandLineInformation (Windows 8.1 and later), else the one in the process's own
// parameters block (RTL_USER_PROCESS_PARAMETERS.CommandLine, read from its memory; the only way
// under Wine). Empty when neither can be read.
std::wstring commandLineOf(DWORD pid) {
    using queryFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    constexpr int processBasicInformation = 0;
    constexpr int processCommandLineInformation = 60;
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto query =
        ntdll ? reinterpret_cast<queryFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationProcess")))
              : nullptr;
    if (!query) return {};
    uniqueHandle p(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!p) p = uniqueHandle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!p) return {};
    struct unicodeString {
        USHORT Length;
        USHORT MaximumLength;
        PWSTR Buffer;
    };
    std::vector<std::uint8_t> buf(sizeof(unicodeString) + 65536);
    ULONG got = 0;
    if (query(p.get(), processCommandLineInformation, buf.data(), static_cast<ULONG>(buf.size()), &got) >= 0) {
        const auto* us = reinterpret_cast<const unicodeString*>(buf.data());
        if (us->Buffer && us->Length) return std::wstring(us->Buffer, us->Length / sizeof(wchar_t));
    }
    struct basicInformation {
        LONG ExitStatus;
        void* PebBaseAddress;
        ULONG_PTR AffinityMask;
        LONG BasePriority;
        ULONG_PTR UniqueProcessId;
        ULONG_PTR InheritedFromUniqueProcessId;
    } bi{};
    if (query(p.get(), processBasicInformation, &bi, sizeof bi, &got) < 0 || !bi.PebBaseAddress) return {};
    // x64 offsets: PEB.ProcessParameters at 0x20, its CommandLine at 0x70.
    auto read = [&](const void* at, void* out, size_t n) {
        SIZE_T done = 0;
        return ReadProcessMemory(p.get(), at, out, n, &done) && done == n;
    };
    void* params = nullptr;
    unicodeString line{};
    if (!read(static_cast<const std::uint8_t*>(bi.PebBaseAddress) + 0x20, &params, sizeof params) || !params ||
        !read(static_cast<const std::uint8_t*>(params) + 0x70, &line, sizeof line) || !line.Buffer || !line.Length)
        return {};
    std::wstring text(line.Length / sizeof(wchar_t), L'\0');
    if (!read(line.Buffer, text.data(), line.Length)) return {};
    return text;
}

// The arguments of the process with id `pid` after its program name; none when its command
// line cannot be read.
std::optional<std::vector<std::string>> argumentsOf(DWORD pid) {
    const std::wstring line = commandLineOf(pid);
    if (line.empty()) return std::nullopt;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &argc);
    const uniqueLocal owned(argv);
    if (!argv) return std::nullopt;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
    return args;
}

// The restart note that a client started with `args` would have written; none for a window
// process (--ui) and for arguments this program does not take.
std::optional<restartNote> noteFor(const std::vector<std::string>& args) {
    cliOutcome parsed = parseCommandLine(args);
    if (parsed.exitCode >= 0 || parsed.opts.ui || !parsed.opts.installer.empty()) return std::nullopt;
    return restartNote{parsed.opts.api, parsed.opts.noTray, static_cast<std::int64_t>(std::time(nullptr))};
}

// The window of a note, for a log line.
const char* windowWords(noteWindow w) {
    switch (w) {
        case noteWindow::front: return ", ventana al frente";
        case noteWindow::behind: return ", ventana abierta detrás";
        case noteWindow::closed: break;
    }
    return ", ventana cerrada";
}
void writeNoteInPlaceOfClient(const restartNote& n);

// Asks the running client to close and waits for it and for every process of this program
// file; what is still running after the grace periods is ended. 0 when nothing is left.
int closeRunningClient(const std::wstring& self) {
    if (!instanceRunning()) {
        // No client; a window process cannot outlive its client for long, but make sure.
    } else if (uniqueHandle ev{OpenEventW(EVENT_MODIFY_STATE, FALSE, quitEventName)}) {
        SetEvent(ev.get());
        if (waitUntil([] { return !instanceRunning(); }, clientGrace))
            logLine("instalador: el AC abierto se cerró");
        else
            logf("instalador: el AC abierto no se cerró en %d s", static_cast<int>(clientGrace.count()));
    } else {
        logLine("instalador: el AC abierto no atiende pedidos de cierre");
    }
    std::vector<uniqueHandle> left = otherCopies(self);
    waitUntil(
        [&] {
            for (const auto& p : left)
                if (!ended(p)) return false;
            return true;
        },
        leftoverGrace);
    // A client that has to be ended leaves no restart note (its quit event may be taken by
    // another program): the step writes it in its place, from the client's own command line,
    // so that the new version comes back the way the old one ran. A note the client wrote
    // itself stays.
    // Its window, as the window process left it: open when one runs, in front when it owns the
    // foreground window.
    noteWindow window = noteWindow::closed;
    DWORD foreground = 0;
    if (HWND fg = GetForegroundWindow(); fg && IsWindowVisible(fg) && !IsIconic(fg))
        GetWindowThreadProcessId(fg, &foreground);
    for (const auto& p : left) {
        if (ended(p)) continue;
        const auto args = argumentsOf(GetProcessId(p.get()));
        if (!args || !parseCommandLine(*args).opts.ui) continue;
        const bool front = foreground != 0 && foreground == GetProcessId(p.get());
        if (front || window == noteWindow::closed) window = front ? noteWindow::front : noteWindow::behind;
    }
    bool noted = false;
    for (const auto& p : left) {
        if (ended(p)) continue;
        logf("instalador: se termina el proceso %lu del AC, que no se cerró",
             static_cast<unsigned long>(GetProcessId(p.get())));
        const auto args = argumentsOf(GetProcessId(p.get()));
        if (!noted && args) {
            if (auto note = noteFor(*args)) {
                noted = true;
                if (!note->console) note->window = window;
                writeNoteInPlaceOfClient(*note);
            }
        }
        TerminateProcess(p.get(), 1);
        WaitForSingleObject(p.get(), 5000);
    }
    return instanceRunning() ? 1 : 0;
}

void writeNoteInPlaceOfClient(const restartNote& n) {
    auto path = restartNotePath();
    if (!path) return;
    if (GetFileAttributesW(widen(*path).c_str()) != INVALID_FILE_ATTRIBUTES) return;  // the client's own
    if (error e = writeRestartNote(n))
        logf("instalador: nota de reinicio: %s", e.message().c_str());
    else
        logf("instalador: nota de reinicio escrita por el instalador (%s%s)", n.webBase.c_str(),
             n.console ? ", consola" : windowWords(n.window));
}

// Starts this program file again, detached, with `args`.
int startClient(const std::wstring& self, const std::wstring& args) {
    // The path is quoted because the install folder's name contains a space. CreateProcessW may
    // write into the command line, hence the modifiable string.
    std::wstring line = L"\"" + self + L"\"";
    if (!args.empty()) line += L" " + args;
    std::wstring dir = self.substr(0, self.find_last_of(L'\\'));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Out of the installer's job where it has one, so that its end does not end the client.
    DWORD flags = CREATE_BREAKAWAY_FROM_JOB | CREATE_DEFAULT_ERROR_MODE;
    BOOL ok = CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, dir.c_str(), &si, &pi);
    // A job that forbids breaking away refuses the first call with this error. The second try
    // starts the client inside the job instead.
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED)
        ok = CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                            dir.c_str(), &si, &pi);
    if (!ok) {
        logf("instalador: no se pudo iniciar el AC: %s", systemErrorText(GetLastError()).c_str());
        return 1;
    }
    // Closing these handles does not end the new process; it only drops this process's hold on it.
    uniqueHandle(pi.hThread).reset();
    uniqueHandle(pi.hProcess).reset();
    logf("instalador: AC iniciado (%s)", narrow(args).c_str());
    return 0;
}

int startAfterInstall(const std::wstring& self, int uiLevel) {
    const std::optional<restartNote> note = takeRestartNote();
    if (note && note->webBase != defaultWebBase && !developmentBuild())
        logf("instalador: la nota de reinicio pide %s; el AC vuelve con %s", note->webBase.c_str(), defaultWebBase);
    std::optional<std::string> args = startArgs(note, uiLevel, developmentBuild());
    return args ? startClient(self, widen(*args)) : 0;
}

}  // namespace

int runInstallerStep(const std::string& step) {
    auto self = ownExePath();
    if (!self) {
        logf("instalador: %s", self.error().message().c_str());
        return 1;
    }
    if (step == "quit") return closeRunningClient(*self);
    if (step == "remove") {
        const int code = closeRunningClient(*self);
        if (forgetAutostart(*self)) logLine("instalador: se quitó el inicio con Windows");
        return code;
    }
    return startAfterInstall(*self, std::stoi(step.substr(6)));
}

// The event is auto-reset and starts unsignalled. If the name already exists as an event,
// CreateEventW returns a handle to that one.
void* createQuitEvent() {
    HANDLE ev = CreateEventW(nullptr, FALSE, FALSE, quitEventName);
    if (!ev) logf("instalador: no se pudo crear el evento de cierre: %s", systemErrorText(GetLastError()).c_str());
    return ev;
}

void answerQuitRequest(const restartNote& note, const std::function<void()>& quit) {
    try {
        logf("instalador: cierre pedido por el instalador%s", note.console ? "" : windowWords(note.window));
        restartNote n = note;
        n.at = static_cast<std::int64_t>(std::time(nullptr));
        if (error e = writeRestartNote(n)) logf("instalador: nota de reinicio: %s", e.message().c_str());
        if (quit) quit();
    } catch (...) {
        logLine("instalador: error inesperado al cerrar");
    }
}

std::function<bool(const ctx&, duration)> sleepServingQuit(restartNote note, std::function<void()> quit) {
    HANDLE ev = static_cast<HANDLE>(createQuitEvent());
    // Set by a cancellation; reset before each wait. Both live as long as the process.
    HANDLE woken = ev ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
    if (!woken) return sleepCtx;
    return [ev, woken, note = std::move(note), quit = std::move(quit)](const ctx& c, duration d) {
        const auto until = std::chrono::steady_clock::now() +
                           std::min(d, std::chrono::duration_cast<duration>(std::chrono::hours(50LL * 365 * 24)));
        ResetEvent(woken);
        const ctx::registration reg = c.onCancel([woken] { SetEvent(woken); });
        const HANDLE both[2] = {woken, ev};
        for (;;) {
            // A wake left by the cancellation of an earlier token is no reason to stop.
            if (c.cancelled()) return false;
            const auto left = std::chrono::duration_cast<duration>(until - std::chrono::steady_clock::now());
            if (left <= duration::zero()) return true;
            const auto ms = static_cast<DWORD>(std::min<long long>(left.count() + 1, 0x7FFFFFFE));
            const DWORD r = WaitForMultipleObjects(2, both, FALSE, ms);
            if (r == WAIT_OBJECT_0) {
                ResetEvent(woken);
            } else if (r == WAIT_OBJECT_0 + 1) {
                answerQuitRequest(note, quit);
            } else if (r == WAIT_FAILED) {
                return c.sleepFor(left);
            }
        }
    };
}

}  // namespace vt
