// Entry point: parses the command line and picks the mode (window process, licence notices,
// self-test, or the client proper).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "app/app_windows.hpp"
#include "app/cli.hpp"
#include "app/installer.hpp"
#include "app/log_windows.hpp"
#include "app/logui.hpp"
#include "app/selftest.hpp"
#include "app/stdtext_windows.hpp"
#include "base/log.hpp"
#include "base/settings.hpp"
#include "base/text.hpp"
#include "update/updater.hpp"
#include "desktop/desktop_windows.hpp"
#include "desktop/window/serve.hpp"
#include "desktop/link/uiproc_windows.hpp"
#include "desktop/window/window_windows.hpp"
#include "desktop/notepad_windows.hpp"
#include "lang/lang_windows.hpp"
#include "state/prefs_windows.hpp"
#include "inspect/scan_windows.hpp"
#include "resources/notices.hpp"
#include "state/autostart_windows.hpp"
#include "state/files_windows.hpp"
#include "state/installed_windows.hpp"
#include "state/report_copy_windows.hpp"
#include "state/statedir.hpp"
#include "state/token_windows.hpp"

namespace vt {
namespace {

// Best effort: nothing more can be told when a standard stream fails.
void writeStd(DWORD which, const std::string& s) { (void)writeStdText(which, s); }

void tellAlreadyRunning(bool console) {
    const std::string text = alreadyRunningText(console);
    if (console) {
        writeStd(STD_ERROR_HANDLE, text);
        return;
    }
    (void)MessageBoxW(nullptr, widen(text).c_str(), L"Veltrano AC", MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

// "Ver el informe completo": the readable copy in Notepad; the exact one is a single line, up to
// hundreds of kilobytes long.
void showReportCopy(const fileReportStore& copy) {
    auto path = copy.writeReadable();
    if (!path) {
        logf("copia del informe: %s", path.error().message().c_str());
        return;
    }
    openInNotepad(*path);
}

int runClient(const options& o) {
    instanceClaim claim = claimInstance();
    if (!claim.first && !claim.squatted.empty()) {
        // Not the usual second start: the player may be left with no client at all.
        setupLog();
        logf("Veltrano AC %s no arranca: %s; si no hay otro Veltrano AC abierto, reiniciá la PC", version,
             claim.squatted.c_str());
    }
    if (!claim.first) {
        if (!o.background && !o.windowBehind) applyLanguageChoice(newStatePrefs()->get().Language);
        // The first instance was asked to show its window; without a window to show (console
        // mode, tray only, or a start still under way) the user would see nothing at all. A
        // start in the background (the Run value, the installer) asked to see nothing.
        if (!claim.signalled && !o.background && !o.windowBehind) tellAlreadyRunning(o.noTray);
        return 0;
    }

    enableDPIAwareness();
    setupLog();
    logf("Veltrano AC %s iniciando (%s)", version, o.api.c_str());
    // The only instance of this logon: nothing else of ours writes in the state folder now.
    if (auto dir = stateDir()) {
        if (int n = removeStaleTemporaries(*dir); n > 0)
            logf("se borraron %d archivos temporales que dejó una ejecución interrumpida", n);
    }

    auto store = newDPAPIStore();
    if (!store) {
        logf("estado local: %s", store.error().message().c_str());
        return 1;
    }
    // In the state folder the token store has just found; without it no copy is kept.
    auto reports = newReportStore();
    fileReportStore* reportCopy = reports ? reports->get() : nullptr;
    auto [root, cancel] = ctx::withCancel(ctx::background());

    if (o.noTray) {
        // The pairing lines in the player's language (the desktop mode applies it itself).
        applyLanguageChoice(newStatePrefs()->get().Language);
        winPlatform plat;
        logUI console;
        // The installer's quit request is served in the agent's waits: no thread kept for it.
        auto sleep = sleepServingQuit({.webBase = o.api, .console = true}, cancel);
        // Joined when it goes out of scope, after the agent's run and the cancel above it.
        updater up({.webBase = o.api,
                    .version = version,
                    .autostart = [] { return autostartEnabled(); },
                    .root = root,
                    .gameRunning = [&plat] { return plat.game().running; }});
        updatingUI withUpdates(&console, up);
        // Only the agent's own waits cancel its token here: its requests run on this thread
        // and no thread is kept for them.
        auto a = newAgent(o.api, version, plat, **store, &withUpdates, reportCopy, std::move(sleep),
                          runningInstalledCopy, exchangeThread::caller);
        a->run(root);
        cancel();
        if (claim.release) claim.release();
        return 0;
    }

    int code = runDesktop(
        {.webBase = o.api,
         .debugUI = o.debugUI,
         .background = o.background,
         .windowBehind = o.windowBehind,
         .root = root,
         .cancel = cancel,
         .store = store->get(),
         .reports = reportCopy,
         .openReport = reportCopy ? std::function<void()>([reportCopy] { showReportCopy(*reportCopy); }) : nullptr,
         .quitEvent = createQuitEvent(),
         .answerQuit = answerQuitRequest,
         .watchShow = watchShowRequests},
        defaultWindowSeam());
    cancel();
    if (claim.release) claim.release();
    // The agent's task may be blocked in a request: the process ends here, without joining it
    // or running the destructors of objects it still uses.
    ExitProcess(static_cast<UINT>(code));
}

int realMain(int argc, wchar_t** argv) {
    // Text goes out exactly as written: no CR is added before LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    useConsoleAwareLogStderr();

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
    cliOutcome parsed = parseCommandLine(args);
    writeStd(STD_OUTPUT_HANDLE, parsed.out);
    writeStd(STD_ERROR_HANDLE, parsed.err);
    if (parsed.exitCode >= 0) return parsed.exitCode;
    const options& o = parsed.opts;

    if (o.ui) {
        setupLog();
        setLogPrefix("[ventana] ");
        debugServe = o.debugUI;
        (void)runUIProcess(o.debugUI, o.windowBehind);
        return 0;
    }
    if (!o.licenses.empty()) return writeNotices(o.licenses) ? 2 : 0;
    if (!o.selftest.empty()) return runSelftest(o.selftest);
    if (!o.installer.empty()) {
        setupLog();
        return runInstallerStep(o.installer);
    }
    return runClient(o);
}

}  // namespace
}  // namespace vt

int wmain(int argc, wchar_t** argv) {
    try {
        return vt::realMain(argc, argv);
    } catch (const std::exception& e) {
        vt::logf("error fatal: %s", e.what());
    } catch (...) {
        vt::logLine("error fatal");
    }
    return 1;
}
