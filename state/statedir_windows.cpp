/*
 * Finds the state folder under LOCALAPPDATA and makes sure it exists. stateDir reads the variable
 * and hands the path to makeDirs, which trims it and lets createTree build it from the deepest
 * folder that can be created. Nothing is cached, so each call repeats the work.
 */
#include <windows.h>

#include <string>

#include "state/statedir.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"

namespace vt {

namespace {

bool isDir(const std::wstring& p) {
    DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates `p`, then on ERROR_PATH_NOT_FOUND its parent first. The recursion ends at the
// root, which CreateDirectoryW reports as existing or denied.
DWORD createTree(const std::wstring& p, int depth) {
    // The full path is tried first; parents are visited only when one is missing.
    if (CreateDirectoryW(p.c_str(), nullptr)) return ERROR_SUCCESS;
    DWORD e = GetLastError();
    // The name may belong to a plain file, which stays an error.
    if (e == ERROR_ALREADY_EXISTS) return isDir(p) ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
    if (e != ERROR_PATH_NOT_FOUND || depth > 64) return isDir(p) ? ERROR_SUCCESS : e;
    size_t cut = p.find_last_of(L"\\/");
    // No parent is left to create.
    if (cut == std::wstring::npos || cut == 0) return e;
    DWORD pe = createTree(p.substr(0, cut), depth + 1);
    if (pe != ERROR_SUCCESS) return pe;
    if (CreateDirectoryW(p.c_str(), nullptr)) return ERROR_SUCCESS;
    e = GetLastError();
    // Another process may have created the folder in the meantime, which counts as success.
    if (isDir(p)) return ERROR_SUCCESS;
    return e;
}

}  // namespace

error makeDirs(const std::string& path) {
    std::wstring w = widen(path);
    while (w.size() > 1 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
    DWORD e = createTree(w, 0);
    if (e == ERROR_SUCCESS) return {};
    return error::make(strf("no se pudo crear la carpeta %s: %s", path.c_str(), systemErrorText(e).c_str()));
}

result<std::string> stateDir() {
    std::wstring base;
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    // The size includes the terminating null, so 1 means an empty value and 0 an unset one.
    if (n > 1) {
        base.resize(n);
        DWORD got = GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), n);
        // On success the length excludes the null: a value of 4 characters gives n = 5 and got =
        // 4. If the value grew between the calls, got is not below n and the result is treated as
        // empty.
        base.resize(got < n ? got : 0);
    }
    if (base.empty()) return fail("sin LOCALAPPDATA");
    while (base.size() > 1 && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
    std::string dir = narrow(base) + "\\VeltranoAC";
    if (error e = makeDirs(dir)) return fail(e);
    return dir;
}

}  // namespace vt
