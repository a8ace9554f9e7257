#include "desktop/link/uiproc_windows.hpp"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "state/statedir.hpp"
#include "base/exepath_windows.hpp"
#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "desktop/window/window_windows.hpp"

namespace vt {

namespace {

// Reads a pipe or file handle; the writer closing its end of a pipe is the end of the stream.
class handleSource final : public byteSource {
public:
    explicit handleSource(HANDLE h) : h_(h) {}
    result<std::size_t> read(char* buf, std::size_t n) override {
        DWORD got = 0;
        DWORD want = n > 0x10000000 ? 0x10000000 : static_cast<DWORD>(n);
        if (ReadFile(h_, buf, want, &got, nullptr)) return got;
        DWORD e = GetLastError();
        if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;
        return fail("no se pudo leer: " + systemErrorText(e));
    }

private:
    HANDLE h_;
};

// One WriteFile of all the bytes; a pipe in blocking mode writes all of them or fails.
error writeBytes(HANDLE h, std::string_view line) {
    DWORD put = 0;
    if (!WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &put, nullptr))
        return error::make("no se pudo escribir al proceso de la ventana: " + systemErrorText(GetLastError()));
    if (put != line.size()) return error::make("no se pudo escribir al proceso de la ventana: escritura incompleta");
    return {};
}

error writeLine(HANDLE h, std::string line) {
    line += '\n';
    return writeBytes(h, line);
}

// Appends `arg` to a command line so that CommandLineToArgvW and the C runtime read it back
// as exactly one argument.
void appendArg(std::wstring& cl, std::wstring_view arg) {
    if (!cl.empty()) cl += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        cl += arg;
        return;
    }
    cl += L'"';
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped; elsewhere they are literal.
        cl.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        cl += c;
    }
    cl.append(slashes * 2, L'\\');
    cl += L'"';
}

std::string exitText(DWORD code) {
    if (code >= 0x80000000u) return strf("código de salida 0x%08lx", static_cast<unsigned long>(code));
    return strf("código de salida %lu", static_cast<unsigned long>(code));
}

// Runs `body` as a detached task whose failures end in a log line, never across the thread;
// a task that cannot be created is logged too, so no caller sees an exception.
template <class F>
void startTask(const char* what, F body) noexcept {
    try {
        startDetached([what, body = std::move(body)]() mutable {
            try {
                body();
            } catch (const std::exception& e) {
                logf("ventana: %s: %s", what, e.what());
            } catch (...) {
                logf("ventana: %s: error inesperado", what);
            }
        });
    } catch (const std::exception& e) {
        logf("ventana: %s: %s", what, e.what());
    }
}

// A process attribute list naming exactly the handles the child may inherit.
class inheritList {
public:
    explicit inheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        mem_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(mem_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        ready_ = true;
        if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            return;
        usable_ = true;
    }
    ~inheritList() {
        if (ready_) DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(mem_.data()));
    }
    inheritList(const inheritList&) = delete;
    inheritList& operator=(const inheritList&) = delete;
    // Null when the system could not build the list; the child then inherits every inheritable
    // handle, which are only the three of its standard streams as long as every other handle
    // of the process is made non-inheritable.
    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() {
        return usable_ ? reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(mem_.data()) : nullptr;
    }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> mem_;
    bool ready_ = false;
    bool usable_ = false;
};

// A pipe whose end `childEnd` (0 read, 1 write) is inheritable and the other is not.
error makePipe(uniqueHandle& read, uniqueHandle& write, int childEnd) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 64 << 10))
        return error::make("no se pudo crear la tubería: " + systemErrorText(GetLastError()));
    read.reset(r);
    write.reset(w);
    HANDLE own = childEnd == 0 ? w : r;
    if (!SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0))
        return error::make("no se pudo crear la tubería: " + systemErrorText(GetLastError()));
    return {};
}

}  // namespace

struct uiProcess::child {
    uniqueHandle process;
    unsigned long pid = 0;
    uniqueHandle stdinWrite;  // used by the writer task alone once it runs

    // Guarded by the owner's mu_; `wake` is signalled on every change the writer waits for.
    std::deque<std::string> queue;  // whole lines, LF included, in the order they were sent
    std::size_t unwritten = 0;      // bytes in `queue` plus the line being written
    std::optional<std::chrono::steady_clock::time_point> writingSince;
    bool closing = false;      // write what is queued, then close the pipe
    bool ended = false;        // the process has ended: write what is queued (it fails), then stop
    bool dropped = false;      // taken as hung and terminated: write nothing more, report nothing
    int unconfirmedShows = 0;  // show lines queued and not yet confirmed by the process
    bool readerDone = false;   // its output has been read to the end
    bool readySeen = false;    // its page said "ready"
    bool userClosed = false;   // the player closed its window
    bool hung = false;         // no "ready" in time: terminated by the waiter
    std::condition_variable wake;
    std::condition_variable readerEnded;
};

uiProcess::uiProcess(std::string apiBase, bool debug, std::function<void(const windowCmd&)> onCmd, programPath program,
                     limits lim, foregroundGrant grant)
    : apiBase_(std::move(apiBase)),
      debug_(debug),
      onCmd_(std::move(onCmd)),
      program_(std::move(program)),
      limits_(lim),
      grant_(std::move(grant)) {}

std::shared_ptr<uiProcess> newUIProcess(std::string apiBase, bool debug, std::function<void(const windowCmd&)> onCmd,
                                        uiProcess::programPath program, uiProcess::limits lim,
                                        uiProcess::foregroundGrant grant) {
    return std::make_shared<uiProcess>(std::move(apiBase), debug, std::move(onCmd), std::move(program), lim,
                                       std::move(grant));
}

std::shared_ptr<uiProcess> newUIProcess(std::string apiBase, bool debug, std::function<void(const windowCmd&)> onCmd) {
    // Windows lets a process take the foreground only when the one that has it allows it; the
    // main process has that right right after a click on its tray icon or menu. Without the
    // right the call fails, which changes nothing.
    return newUIProcess(std::move(apiBase), debug, std::move(onCmd), ownExePath, {},
                        [](unsigned long pid) { AllowSetForegroundWindow(static_cast<DWORD>(pid)); });
}

void uiProcess::show() {
    {
        std::lock_guard lk(mu_);
        if (cmd_ && !cmd_->closing) {
            if (grant_) grant_(cmd_->pid);
            if (sendLocked({"show", {}})) {
                ++cmd_->unconfirmedShows;
                return;
            }
            // The process was taken as hung and dropped: a fresh one takes its place.
        }
        if (cmd_) return;  // closed for good: nothing more opens
        if (startLocked()) return;
    }
    reportFailed();
}

void uiProcess::showBehind() {
    {
        std::lock_guard lk(mu_);
        if (cmd_ || startLocked(true)) return;
    }
    reportFailed();
}

void uiProcess::reportFailed() {
    std::function<void()> f;
    {
        std::lock_guard lk(mu_);
        f = onFailed_;
    }
    if (f) f();
}

bool uiProcess::startLocked(bool behind) {
    auto exe = program_();
    if (!exe) {
        logf("ventana: %s", exe.error().message().c_str());
        return false;
    }
    std::wstring cl;
    appendArg(cl, *exe);
    appendArg(cl, L"--ui");
    appendArg(cl, L"--api");
    appendArg(cl, widen(apiBase_));
    if (debug_) appendArg(cl, L"--debug-ui");
    if (behind) appendArg(cl, L"--window-behind");

    uniqueHandle inRead, inWrite, outRead, outWrite;
    if (error e = makePipe(inRead, inWrite, 0)) {
        logf("ventana: %s", e.message().c_str());
        return false;
    }
    if (error e = makePipe(outRead, outWrite, 1)) {
        logf("ventana: %s", e.message().c_str());
        return false;
    }
    // Standard error goes nowhere: an inheritable handle to NUL, so the child's writes succeed.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    uniqueHandle errNul(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!errNul) {
        logf("ventana: no se pudo abrir NUL: %s", systemErrorText(GetLastError()).c_str());
        return false;
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = inRead.get();
    si.StartupInfo.hStdOutput = outWrite.get();
    si.StartupInfo.hStdError = errNul.get();
    inheritList inherit({inRead.get(), outWrite.get(), errNul.get()});
    DWORD flags = 0;
    if (inherit.get()) {
        si.lpAttributeList = inherit.get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    } else {
        si.StartupInfo.cb = sizeof si.StartupInfo;
    }
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe->c_str(), cl.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si.StartupInfo,
                        &pi)) {
        logf("ventana: no se pudo abrir: %s", systemErrorText(GetLastError()).c_str());
        return false;
    }
    uniqueHandle thread(pi.hThread);
    // The child holds its own copies now; closing ours lets the pipes report the end of the
    // stream when the child ends.
    inRead.reset();
    outWrite.reset();
    errNul.reset();

    auto c = std::make_shared<child>();
    c->process.reset(pi.hProcess);
    c->pid = pi.dwProcessId;
    c->stdinWrite = std::move(inWrite);
    cmd_ = c;
    // The new process shows its window by itself.
    if (grant_ && !behind) grant_(c->pid);
    if (!lastState_.empty()) sendLocked({"state", lastState_});

    auto self = shared_from_this();
    startTask("escritor", [self, c] { self->writeLines(c); });
    auto out = std::make_shared<uniqueHandle>(std::move(outRead));
    startTask("lector", [self, out, c] {
        handleSource src(out->get());
        self->readCommands(src, c);
    });
    startTask("espera", [self, c] { self->wait(c); });
    return true;
}

void uiProcess::push(const std::string& stateJSON) {
    std::lock_guard lk(mu_);
    lastState_ = stateJSON;
    if (cmd_) sendLocked({"state", stateJSON});
}

void uiProcess::close() {
    std::lock_guard lk(mu_);
    if (!cmd_) return;
    sendLocked({"quit", {}});
    if (!cmd_) return;
    cmd_->closing = true;
    cmd_->wake.notify_one();
}

void uiProcess::setOnUserClose(std::function<void()> f) {
    std::lock_guard lk(mu_);
    onUserClose_ = std::move(f);
}

void uiProcess::setFailsafe(std::function<void()> onReady, std::function<void()> onFailed) {
    std::lock_guard lk(mu_);
    onReady_ = std::move(onReady);
    onFailed_ = std::move(onFailed);
}

bool uiProcess::inFront() {
    unsigned long pid = 0;
    {
        std::lock_guard lk(mu_);
        if (!cmd_ || cmd_->closing || cmd_->ended) return false;
        pid = cmd_->pid;
    }
    HWND fg = GetForegroundWindow();
    if (!fg || !IsWindowVisible(fg) || IsIconic(fg)) return false;
    DWORD owner = 0;
    GetWindowThreadProcessId(fg, &owner);
    return owner != 0 && owner == pid;
}

bool uiProcess::open() {
    std::lock_guard lk(mu_);
    return cmd_ && !cmd_->closing && !cmd_->ended && !cmd_->dropped && !cmd_->userClosed;
}

bool uiProcess::running() {
    std::lock_guard lk(mu_);
    return cmd_ != nullptr;
}

bool uiProcess::sendLocked(const uiMessage& m) {
    if (!cmd_ || cmd_->closing) return false;
    auto line = m.json();
    if (!line) return false;
    *line += '\n';
    child& c = *cmd_;
    bool stalled = c.writingSince && std::chrono::steady_clock::now() - *c.writingSince >= limits_.maxStall;
    if (stalled || c.unwritten + line->size() > limits_.maxUnwritten) {
        dropLocked();
        return false;
    }
    c.unwritten += line->size();
    c.queue.push_back(std::move(*line));
    c.wake.notify_one();
    return true;
}

void uiProcess::dropLocked() {
    logf("ventana: el proceso no lee su entrada; se cierra");
    // Its waiter logs the exit status as for any other end.
    if (!TerminateProcess(cmd_->process.get(), 1))
        logf("ventana: no se pudo cerrar el proceso: %s", systemErrorText(GetLastError()).c_str());
    cmd_->dropped = true;
    std::deque<std::string>().swap(cmd_->queue);
    cmd_->wake.notify_one();
    cmd_.reset();
}

void uiProcess::writeLines(const std::shared_ptr<child>& c) {
    std::unique_lock lk(mu_);
    for (;;) {
        c->wake.wait(lk, [&] { return c->dropped || c->closing || c->ended || !c->queue.empty(); });
        if (c->dropped || c->queue.empty()) break;
        std::string line = std::move(c->queue.front());
        c->queue.pop_front();
        c->writingSince = std::chrono::steady_clock::now();
        lk.unlock();
        error e = writeBytes(c->stdinWrite.get(), line);
        lk.lock();
        c->writingSince.reset();
        c->unwritten -= line.size();
        if (e && !c->dropped) {
            lk.unlock();
            logf("ventana: %s", e.message().c_str());
            lk.lock();
        }
    }
    lk.unlock();
    // The end of the stream for the window process.
    c->stdinWrite.reset();
}

void uiProcess::readCommands(byteSource& r, const std::shared_ptr<child>& c) {
    // Runs even if a handler throws: the waiter counts on it.
    struct ended {
        uiProcess& self;
        const std::shared_ptr<child>& c;
        ~ended() {
            std::lock_guard lk(self.mu_);
            c->readerDone = true;
            c->readerEnded.notify_all();
        }
    } mark{*this, c};
    std::function<void()> userClose, onReady;
    {
        std::lock_guard lk(mu_);
        userClose = onUserClose_;
        onReady = onReady_;
    }
    readCommandLines(
        r,
        [&](const windowCmd& cmd) {
            if (cmd.Cmd == "ready") {
                bool first = false;
                {
                    std::lock_guard lk(mu_);
                    first = !std::exchange(c->readySeen, true);
                }
                if (first && onReady) onReady();
            }
            if (onCmd_) onCmd_(cmd);
        },
        [&] {
            std::lock_guard lk(mu_);
            if (c->unconfirmedShows > 0) --c->unconfirmedShows;
        },
        [&] {
            {
                std::lock_guard lk(mu_);
                c->userClosed = true;
            }
            if (userClose) userClose();
        });
}

void uiProcess::wait(const std::shared_ptr<child>& c) {
    DWORD code = 0;
    std::string failure;
    DWORD waited = WaitForSingleObject(c->process.get(), static_cast<DWORD>(limits_.readyWait.count()));
    if (waited == WAIT_TIMEOUT) {
        bool hung = false;
        {
            std::lock_guard lk(mu_);
            hung = c->hung = !c->readySeen && !c->userClosed && !c->closing && !c->dropped;
        }
        if (hung) {
            logf("ventana: la página no cargó en %lld s; se cierra",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(limits_.readyWait).count()));
            TerminateProcess(c->process.get(), 1);
        }
        waited = WaitForSingleObject(c->process.get(), INFINITE);
    }
    if (waited != WAIT_OBJECT_0)
        failure = "no se pudo esperar al proceso: " + systemErrorText(GetLastError());
    else if (!GetExitCodeProcess(c->process.get(), &code))
        failure = "no se pudo leer el código de salida: " + systemErrorText(GetLastError());
    else if (code != 0)
        failure = exitText(code);
    std::unique_lock lk(mu_);
    const bool hung = c->hung;
    // One line per end: the hang was said when it was terminated.
    if (!failure.empty() && !hung) {
        lk.unlock();
        logf("ventana: el proceso terminó: %s", failure.c_str());
        lk.lock();
    }
    c->ended = true;
    c->wake.notify_one();
    // The confirmations it wrote before it ended are still in its output pipe. A process that
    // handed its output to a process of its own would keep the pipe open: bounded.
    c->readerEnded.wait_for(lk, std::chrono::seconds(20), [&] { return c->readerDone; });
    // Exit status 1 is the web view's failure (the window process's own errors end it so);
    // any other end before the page was ready, except the player's close, showed no page.
    const bool failed = !c->closing && !c->dropped && (hung || code == 1 || (!c->readySeen && !c->userClosed));
    if (failed && failure.empty()) {
        lk.unlock();
        logLine("ventana: el proceso terminó sin mostrar la página");
        lk.lock();
    }
    if (cmd_ != c) return;
    cmd_.reset();
    if (failed) {
        // Nothing starts in its place: the fail-safe decides when to try again.
        lk.unlock();
        reportFailed();
        return;
    }
    // A show it did not honour: the window is still wanted.
    if (c->unconfirmedShows > 0 && !c->closing && !c->dropped && !startLocked()) {
        lk.unlock();
        reportFailed();
    }
}

// ---------------------------------------------------------------------------------------
// Window process.

namespace {

// The path of the state folder, also when creating it failed; empty only when its location
// cannot be determined (no LOCALAPPDATA).
std::wstring windowDataDir() {
    if (auto d = stateDir()) return widen(*d);
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, static_cast<DWORD>(std::size(buf)));
    if (n == 0 || n >= std::size(buf)) return {};
    std::wstring base(buf, n);
    while (base.size() > 1 && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    return base + L"\\VeltranoAC";
}

// Page commands as lines on standard output; commands arrive on tasks of their own, the lock
// keeps every line whole. Failed writes are ignored (the main process may be gone).
class commandWriter {
public:
    explicit commandWriter(HANDLE out) : out_(out) {}
    // A command too long for the main process's reader is dropped here, whole.
    void write(const windowCmd& c) {
        auto line = commandLine(c);
        if (!line) {
            logf("ventana: %s", line.error().message().c_str());
            return;
        }
        writeRaw(std::move(*line));
    }
    void writeRaw(std::string line) {
        std::lock_guard lk(mu_);
        (void)writeLine(out_, std::move(line));
    }

private:
    HANDLE out_;
    std::mutex mu_;
};

}  // namespace

int runUIProcess(bool debug, bool behind) {
    enableDPIAwareness();
    // The link's pipes are this process's alone: a process it starts (the web view's) must
    // not hold them open after it has ended.
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
        if (HANDLE h = GetStdHandle(which); h && h != INVALID_HANDLE_VALUE)
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    std::wstring dataDir = windowDataDir();
    auto out = std::make_shared<commandWriter>(GetStdHandle(STD_OUTPUT_HANDLE));
    auto win = newACWindow([out](const windowCmd& c) { out->write(c); }, std::move(dataDir), debug);
    if (!win) return 0;
    win->onUserClose = [out] { out->writeRaw(std::string(uiClosedLine)); };
    if (behind)
        win->showBehind();
    else
        win->show();
    startTask("entrada", [win, out] {
        handleSource in(GetStdHandle(STD_INPUT_HANDLE));
        auto show = [&] {
            win->show();
            // Jobs run in order on the window thread, after the show's own and after every
            // message posted to the window before the show came (the player's close among
            // them): this one confirms only while the window exists, so a show that came as
            // the window was closing is never confirmed and the main process starts another
            // window process for it.
            win->run([w = win.get(), out] {
                if (IsWindow(w->hwnd())) out->writeRaw(std::string(uiShownLine));
            });
        };
        runUIInput(in, {show, [&](const std::string& s) { win->push(s); }, [&] { win->close(); }});
    });
    win->waitDone();
    return 0;
}

}  // namespace vt
