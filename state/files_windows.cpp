/*
 * Reads and replaces whole files, with failures returned as system error codes. replaceFile writes
 * a temporary beside the target, flushes it, closes it and only then renames it over the target. A
 * run that stops between those steps leaves the temporary behind, which removeStaleTemporaries
 * later deletes; it must not run while a replacement is under way in the same folder.
 */
#include "state/files_windows.hpp"

#include <windows.h>

#include <cstdint>
#include <memory>

#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"

namespace vt {

uniqueHandle openFile(const std::wstring& p, DWORD access, DWORD share, DWORD disposition) {
    return uniqueHandle(CreateFileW(p.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::expected<std::optional<std::string>, unsigned long> readWholeFile(const std::string& path, std::size_t limit) {
    uniqueHandle f = openFile(widen(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!f) {
        DWORD e = GetLastError();
        // A missing file or folder is a normal result, an empty optional, kept apart from real
        // errors.
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
        return std::unexpected(e);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(f.get(), &size)) return std::unexpected(GetLastError());
    // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
    // exactly limit bytes is accepted.
    if (static_cast<std::uint64_t>(size.QuadPart) > limit) return std::unexpected(DWORD(ERROR_INVALID_DATA));
    std::string data(static_cast<size_t>(size.QuadPart), '\0');
    size_t got = 0;
    while (got < data.size()) {
        DWORD n = 0;
        if (!ReadFile(f.get(), data.data() + got, static_cast<DWORD>(data.size() - got), &n, nullptr))
            return std::unexpected(GetLastError());
        // The file ended earlier than its reported size; the resize below drops the unread tail.
        if (n == 0) break;
        got += n;
    }
    data.resize(got);
    return std::optional<std::string>(std::move(data));
}

replaceResult replaceFile(const std::string& path, std::string_view bytes) {
    std::wstring w = widen(path);
    std::wstring tmp = w + L".tmp";
    {
        // Opened without sharing, so the handle must be closed before the rename, which would
        // otherwise fail. The enclosing block does that.
        uniqueHandle f = openFile(tmp, GENERIC_WRITE, 0, CREATE_ALWAYS);
        if (!f) return {replaceStep::write, GetLastError()};
        if (DWORD e = writeAll(f.get(), bytes)) return {replaceStep::write, e};
        // The rename below must never expose a file whose bytes are not on disk yet.
        if (!FlushFileBuffers(f.get())) return {replaceStep::write, GetLastError()};
    }
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk. On
    // failure the old target stays and so does the temporary.
    if (!MoveFileExW(tmp.c_str(), w.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {replaceStep::rename, GetLastError()};
    return {};
}

int removeStaleTemporaries(const std::string& dir) {
    const std::wstring w = widen(dir);
    WIN32_FIND_DATAW fd{};
    const uniqueFind search(
        FindFirstFileExW((w + L"\\*.tmp").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
    if (!search) return 0;
    int removed = 0;
    do {
        // In a do-while loop, continue still evaluates the condition, so the search moves on to
        // the next entry.
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // The pattern also matches names whose extension merely starts with "tmp".
        const std::wstring name = fd.cFileName;
        // Compares the last four characters: "a.tmp1" ends in "tmp1" and is kept, "a.TMP" is
        // deleted.
        if (name.size() < 4 || _wcsicmp(name.c_str() + name.size() - 4, L".tmp") != 0) continue;
        if (DeleteFileW((w + L"\\" + name).c_str()))
            ++removed;
        else
            logf("no se pudo borrar el archivo temporal %s: %s", narrow(name).c_str(),
                 systemErrorText(GetLastError()).c_str());
    } while (FindNextFileW(search.get(), &fd));
    return removed;
}

}  // namespace vt
