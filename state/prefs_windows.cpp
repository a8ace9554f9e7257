/*
 * Keeps the settings in memory behind one mutex and mirrors them to a file. The first get or
 * update loads the file into the cache, and later calls work from the cache alone. An update edits
 * a copy, caches it, then writes it out. An empty path turns the file part off. A file that does
 * not parse is only flagged while loading; the next write sets it aside.
 */
#include "state/prefs_windows.hpp"

#include <windows.h>

#include <mutex>
#include <optional>
#include <utility>

#include "state/statedir.hpp"
#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"

namespace vt {
namespace {

// Settings are a few dozen bytes; anything past a few KiB is no settings file.
constexpr DWORD maxPrefsBytes = 4096;

class filePrefs final : public prefsStore {
public:
    explicit filePrefs(std::string path) : path_(std::move(path)) {}

    desktopPrefs get() override {
        std::lock_guard lk(mu_);
        return loadLocked();
    }

    error update(const std::function<void(desktopPrefs&)>& change) override {
        // Held across load, change and write, so two updates cannot overwrite each other's result.
        // The callback must not call this store again, because the mutex is not recursive.
        std::lock_guard lk(mu_);
        desktopPrefs p = loadLocked();
        change(p);
        cached_ = p;
        if (path_.empty()) return error::make("ajustes: sin carpeta de estado; el cambio vale hasta cerrar el AC");
        return writeLocked(p);
    }

private:
    desktopPrefs loadLocked() {
        if (cached_) return *cached_;
        // Defaults are cached before the file is tried, so each failure below returns them and the
        // file is not opened again in this run.
        cached_ = desktopPrefs{};
        if (path_.empty()) return *cached_;
        const std::wstring w = widen(path_);
        uniqueHandle f(CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f) {
            const DWORD e = GetLastError();
            if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND)
                logf("ajustes: no se pudo leer %s: %s; se usan los valores de siempre", path_.c_str(),
                     systemErrorText(e).c_str());
            return *cached_;
        }
        std::string text;
        char buf[512];
        DWORD got = 0;
        // The size is tested before each read, so the text can pass the limit by one buffer at
        // most: with full reads a large file stops at 4096 + 512 = 4608 bytes, enough to tell it
        // from one of exactly 4096.
        while (text.size() <= maxPrefsBytes && ReadFile(f.get(), buf, sizeof buf, &got, nullptr) && got > 0)
            text.append(buf, got);
        f.reset();
        auto p = text.size() > maxPrefsBytes ? result<desktopPrefs>(fail("el archivo es demasiado grande"))
                                             : parsePrefs(text);
        if (!p) {
            // Not lost: it is kept beside the new file when the first change replaces it.
            corrupt_ = true;
            logf("ajustes: %s no se pudo leer (%s); se usan los valores de siempre", path_.c_str(),
                 p.error().message().c_str());
            return *cached_;
        }
        cached_ = *p;
        return *cached_;
    }

    error writeLocked(const desktopPrefs& p) {
        const std::wstring w = widen(path_);
        if (corrupt_) {
            // Cleared at the first write, so later writes do not move this store's own file to the
            // ".bad" name.
            corrupt_ = false;
            const std::wstring bad = w + L".bad";
            if (MoveFileExW(w.c_str(), bad.c_str(), MOVEFILE_REPLACE_EXISTING))
                logf("ajustes: el archivo ilegible quedó en %s.bad", path_.c_str());
        }
        const std::wstring tmp = w + L".tmp";
        {
            // The inner block closes the handle before the rename: the file is opened without
            // sharing, and the move would fail while it is open.
            uniqueHandle f(
                CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!f) return error::make("ajustes: no se pudo guardar: " + systemErrorText(GetLastError()));
            if (DWORD e = writeAll(f.get(), prefsJSON(p)))
                return error::make("ajustes: no se pudo guardar: " + systemErrorText(e));
        }
        if (!MoveFileExW(tmp.c_str(), w.c_str(), MOVEFILE_REPLACE_EXISTING))
            return error::make("ajustes: no se pudo guardar: " + systemErrorText(GetLastError()));
        return {};
    }

    const std::string path_;
    std::mutex mu_;  // guards the fields below
    std::optional<desktopPrefs> cached_;
    bool corrupt_ = false;  // the file on disk is not a settings file
};

}  // namespace

std::unique_ptr<prefsStore> newFilePrefs(std::string path) { return std::make_unique<filePrefs>(std::move(path)); }

std::unique_ptr<prefsStore> newStatePrefs() {
    auto dir = stateDir();
    if (!dir) {
        logf("ajustes: %s", dir.error().message().c_str());
        // With an empty path, get serves the defaults, and update returns an error although the
        // change holds in memory.
        return newFilePrefs({});
    }
    return newFilePrefs(*dir + "\\settings.json");
}

}  // namespace vt
