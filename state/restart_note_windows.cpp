/*
 * Keeps the restart note in a file of the state folder and takes it back for a single use. Taking
 * reads the file, deletes it, and only then decodes it and checks its age, so an invalid or
 * expired note does not come up again at the next start.
 */
#include <windows.h>

#include <cstdint>
#include <ctime>

#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"
#include "state/restart_note.hpp"
#include "state/statedir.hpp"

namespace vt {

result<std::string> restartNotePath() {
    auto dir = stateDir();
    if (!dir) return fail(dir.error());
    return *dir + "\\reinicio.json";
}

std::optional<restartNote> takeRestartNote() {
    auto path = restartNotePath();
    if (!path) return std::nullopt;
    const std::wstring w = widen(*path);
    uniqueHandle f(CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f) return std::nullopt;
    std::string text(4096, '\0');
    DWORD got = 0;
    const BOOL ok = ReadFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
    // Closed first because the handle does not share delete access; the deletion would fail while
    // it is open.
    f.reset();
    DeleteFileW(w.c_str());
    if (!ok) return std::nullopt;
    // Cuts off the zero padding of the buffer, which the decoder would otherwise see as part of
    // the text.
    text.resize(got);
    auto n = decodeRestartNote(text);
    if (!n) {
        logf("instalador: nota de reinicio no válida: %s", n.error().message().c_str());
        return std::nullopt;
    }
    if (!restartNoteFresh(*n, static_cast<std::int64_t>(std::time(nullptr)))) {
        logLine("instalador: nota de reinicio vencida");
        return std::nullopt;
    }
    return *n;
}

error writeRestartNote(const restartNote& n) {
    auto path = restartNotePath();
    if (!path) return path.error();
    // Opened without sharing, so no other process can read a half-written note.
    uniqueHandle f(
        CreateFileW(widen(*path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return error::make(systemErrorText(GetLastError()));
    if (DWORD e = writeAll(f.get(), encodeRestartNote(n))) return error::make(systemErrorText(e));
    return {};
}

}  // namespace vt
