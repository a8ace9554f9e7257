#include "app/store_windows.hpp"

#include <windows.h>
#include <dpapi.h>
#include <objbase.h>
#include <shellapi.h>

#include <memory>
#include <span>
#include <vector>
#include <cstdint>

#include "app/statedir.hpp"
#include "base/exepath_windows.hpp"
#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"

namespace vt {

namespace {

uniqueHandle openFile(const std::wstring& p, DWORD access, DWORD share, DWORD disposition) {
    return uniqueHandle(CreateFileW(p.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

error sysError(const char* what, DWORD code) {
    return error::make(strf("%s: %s", what, systemErrorText(code).c_str()));
}

// A view of bytes as a blob for the API; the empty sequence is length 0 and no pointer.
DATA_BLOB blob(std::span<const std::uint8_t> b) {
    // The blob only borrows the bytes, so their container must outlive the API call.
    DATA_BLOB d{};
    d.cbData = static_cast<DWORD>(b.size());
    // DATA_BLOB has no const pointer; the cast is for blobs the API only reads.
    d.pbData = b.empty() ? nullptr : const_cast<BYTE*>(b.data());
    return d;
}

// Copies a blob that the API allocated and frees the API's buffer, also when it is empty.
std::vector<std::uint8_t> takeBlob(DATA_BLOB& d) {
    std::vector<std::uint8_t> out;
    if (d.pbData && d.cbData) out.assign(d.pbData, d.pbData + d.cbData);
    if (d.pbData) LocalFree(d.pbData);
    // Resetting the blob makes a second call harmless: it frees nothing and returns no bytes.
    d.pbData = nullptr;
    d.cbData = 0;
    return out;
}

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::expected<std::optional<std::string>, unsigned long> readWholeFile(const std::string& path, std::size_t limit) {
    // Without FILE_SHARE_WRITE the open fails while another handle can write, and no writer can
    // open the file during the read, so the size taken below stays valid.
    uniqueHandle f = openFile(widen(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
    if (!f) {
        DWORD e = GetLastError();
        // A missing folder counts as a missing file: a normal, empty outcome rather than an error.
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return std::optional<std::string>();
        return std::unexpected(e);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(f.get(), &size)) return std::unexpected(GetLastError());
    // Checked before the buffer is allocated, so an oversized file costs no memory. A file of
    // exactly `limit` bytes is still accepted.
    if (static_cast<std::uint64_t>(size.QuadPart) > limit) return std::unexpected(DWORD(ERROR_INVALID_DATA));
    std::string data(static_cast<size_t>(size.QuadPart), '\0');
    size_t got = 0;
    // ReadFile may deliver less than asked, so each pass continues at the offset reached so far.
    // Zero bytes means end of file, and the resize after the loop drops the unfilled tail.
    while (got < data.size()) {
        DWORD n = 0;
        if (!ReadFile(f.get(), data.data() + got, static_cast<DWORD>(data.size() - got), &n, nullptr))
            return std::unexpected(GetLastError());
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
        // The inner scope closes this handle before the rename, which would otherwise fail because
        // the file is opened without sharing. The same exclusivity makes a second writer to this
        // path fail at the open instead of mixing its bytes in.
        uniqueHandle f = openFile(tmp, GENERIC_WRITE, 0, CREATE_ALWAYS);
        if (!f) return {replaceStep::write, GetLastError()};
        if (DWORD e = writeAll(f.get(), bytes)) return {replaceStep::write, e};
        // The rename below must never expose a file whose bytes are not on disk yet.
        if (!FlushFileBuffers(f.get())) return {replaceStep::write, GetLastError()};
    }
    // Both names are in the same folder, so this is a rename within one volume. If it fails, the
    // old file stays in place and the ".tmp" file remains until the next call truncates it.
    if (!MoveFileExW(tmp.c_str(), w.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {replaceStep::rename, GetLastError()};
    // Callers test the code only; the step has no meaning when the code is 0.
    return {};
}

dpapiStore::dpapiStore(std::string path, std::string entropy) : path_(std::move(path)), entropy_(std::move(entropy)) {}

result<std::string> dpapiStore::load() {
    // A token file is a few hundred bytes; anything huge is not ours.
    auto read = readWholeFile(path_, 1 << 20);
    if (!read) return fail(sysError("no se pudo leer el token guardado", read.error()));
    if (!*read) return std::string();
    const std::string& bytes = **read;
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());

    DATA_BLOB in = blob(data);
    DATA_BLOB ent = blob(bytesOf(entropy_));
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &ent, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        DWORD e = GetLastError();
        if (out.pbData) (void)takeBlob(out);
        error why = sysError("no se pudo descifrar el token guardado", e);
        // A failure of the system itself (memory, the security service not answering) says
        // nothing about the file: it stays, and the next session tries it again.
        if (e == ERROR_NOT_ENOUGH_MEMORY || e == ERROR_OUTOFMEMORY || e == ERROR_NO_SYSTEM_RESOURCES ||
            e == RPC_S_SERVER_UNAVAILABLE || e == RPC_S_CALL_FAILED || e == RPC_S_SERVER_TOO_BUSY)
            return fail(why);
        // Out of the way, so that the next pairing does not meet it again, and kept for support.
        const std::wstring bad = widen(badPath());
        if (MoveFileExW(widen(path_).c_str(), bad.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            logf(
                "el archivo de vinculación de esta PC no se pudo leer (%zu bytes): se vincula de nuevo; el "
                "archivo quedó aparte como %s",
                bytes.size(), badPath().c_str());
        } else if (!badSaid_) {
            badSaid_ = true;
            logf(
                "el archivo de vinculación de esta PC no se pudo leer (%zu bytes): se vincula de nuevo; no se "
                "pudo apartar: %s",
                bytes.size(), systemErrorText(GetLastError()).c_str());
        }
        return fail(why);
    }
    std::vector<std::uint8_t> plain = takeBlob(out);
    std::string token(plain.begin(), plain.end());
    SecureZeroMemory(plain.data(), plain.size());
    return std::string(trimSpace(token));
}

error dpapiStore::save(const std::string& token) {
    DATA_BLOB in = blob(bytesOf(token));
    DATA_BLOB ent = blob(bytesOf(entropy_));
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, &ent, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        DWORD e = GetLastError();
        if (out.pbData) (void)takeBlob(out);
        return sysError("no se pudo cifrar el token", e);
    }
    std::vector<std::uint8_t> sealed = takeBlob(out);

    std::string_view bytes(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    // The previous token file stays untouched until the rename, so a failure up to that point does
    // not lose it.
    auto [step, code] = replaceFile(path_, bytes);
    if (code)
        return sysError(
            step == replaceStep::rename ? "no se pudo reemplazar el token guardado" : "no se pudo guardar el token",
            code);
    return {};
}

error dpapiStore::clear() {
    if (DeleteFileW(widen(path_).c_str())) return {};
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
    return sysError("no se pudo borrar el token guardado", e);
}

namespace {
// A report is at most a few hundred kilobytes; anything far larger is not ours.
constexpr std::size_t maxReportBytes = 64u << 20;
}  // namespace

fileReportStore::fileReportStore(std::string dir, stopPoint stop) : dir_(std::move(dir)), stop_(std::move(stop)) {}

result<std::optional<fileReportStore::found>> fileReportStore::find() const {
    auto facts = readWholeFile(factsPath(), 1 << 16);
    if (!facts) return fail(sysError("no se pudo leer el informe guardado", facts.error()));
    if (!*facts) return std::optional<found>();
    auto digest = reportFactsDigest(**facts);
    if (!digest) return fail(digest.error());
    bool seen = false;
    for (bool inNext : {false, true}) {
        auto body = readWholeFile(inNext ? nextPath() : bodyPath(), maxReportBytes);
        if (!body) return fail(sysError("no se pudo leer el informe guardado", body.error()));
        if (!*body) continue;
        seen = true;
        if (reportBodyDigest(**body) == *digest)
            return std::optional<found>(found{std::move(**facts), std::move(**body), inNext});
    }
    if (!seen) return fail("falta el informe guardado");
    return fail("el informe guardado no coincide con sus datos");
}

result<std::optional<sentReport>> fileReportStore::load() {
    auto f = find();
    if (!f) return fail(f.error());
    if (!*f) {
        // A body written by a save killed before it published its facts.
        (void)DeleteFileW(widen(nextPath()).c_str());
        return std::optional<sentReport>();
    }
    const std::wstring next = widen(nextPath());
    if ((*f)->inNext) {
        // A save was killed after publishing: finish its last step.
        if (!MoveFileExW(next.c_str(), widen(bodyPath()).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            logf("copia del informe: %s",
                 sysError("no se pudo completar el informe guardado", GetLastError()).message().c_str());
    } else {
        (void)DeleteFileW(next.c_str());  // a new body whose save did not publish it
    }
    auto r = readReportFacts((*f)->facts, std::move((*f)->body));
    if (!r) return fail(r.error());
    // Facts written before unknown names were counted apart shrink to the known ones.
    if (const std::string facts = reportFactsJSON(*r); facts != (*f)->facts) (void)replaceFile(factsPath(), facts);
    return std::optional<sentReport>(std::move(*r));
}

error fileReportStore::save(const sentReport& r) {
    auto failed = [](DWORD code) { return sysError("no se pudo guardar el informe", code); };
    auto stopped = [this](saveStep s) { return stop_ && !stop_(s); };
    // The new body needs no ".tmp" of its own: until the facts name its digest it is nobody's
    // copy, and a cut one never matches them.
    {
        uniqueHandle f = openFile(widen(nextPath()), GENERIC_WRITE, 0, CREATE_ALWAYS);
        if (!f) return failed(GetLastError());
        if (DWORD e = writeAll(f.get(), r.Body)) return failed(e);
        if (!FlushFileBuffers(f.get())) return failed(GetLastError());
    }
    if (stopped(saveStep::nextWritten)) return error::make("guardado interrumpido");
    if (auto [step, code] = replaceFile(factsPath(), reportFactsJSON(r)); code) return failed(code);
    if (stopped(saveStep::factsPublished)) return error::make("guardado interrumpido");
    if (!MoveFileExW(widen(nextPath()).c_str(), widen(bodyPath()).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failed(GetLastError());  // published all the same: the next load finishes it
    return {};
}

result<std::optional<std::string>> fileReportStore::exactBody() const {
    auto f = find();
    if (!f) return fail(f.error());
    if (!*f) return std::optional<std::string>();
    return std::optional<std::string>(std::move((*f)->body));
}

result<std::string> fileReportStore::writeReadable() const {
    std::lock_guard lk(readableMu_);
    auto body = exactBody();
    // A save on the agent's task may rename the new body into place between the two reads.
    if (!body) body = exactBody();
    if (!body) return fail(body.error());
    if (!*body) return fail("todavía no hay un informe guardado");
    auto text = readableReport(**body);
    if (!text) return bodyPath();
    // The mark tells Notepad (and any editor) that the text is UTF-8.
    if (auto [step, code] = replaceFile(readablePath(), "\xEF\xBB\xBF" + *text); code) {
        logf("copia del informe: %s", sysError("no se pudo escribir la copia legible", code).message().c_str());
        return bodyPath();
    }
    return readablePath();
}

int removeStaleTemporaries(const std::string& dir) {
    const std::wstring w = widen(dir);
    WIN32_FIND_DATAW fd{};
    struct findCloser {
        void operator()(HANDLE h) const noexcept { FindClose(h); }
    };
    HANDLE raw = FindFirstFileExW((w + L"\\*.tmp").c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
    if (raw == INVALID_HANDLE_VALUE) return 0;
    const std::unique_ptr<void, findCloser> search(raw);
    int removed = 0;
    do {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // The pattern also matches names whose extension merely starts with "tmp".
        const std::wstring name = fd.cFileName;
        if (name.size() < 4 || _wcsicmp(name.c_str() + name.size() - 4, L".tmp") != 0) continue;
        if (DeleteFileW((w + L"\\" + name).c_str()))
            ++removed;
        else
            logf("no se pudo borrar el archivo temporal %s: %s", narrow(name).c_str(),
                 systemErrorText(GetLastError()).c_str());
    } while (FindNextFileW(search.get(), &fd));
    return removed;
}

result<std::unique_ptr<fileReportStore>> newReportStore() {
    auto dir = stateDir();
    if (!dir) return fail(dir.error());
    return std::make_unique<fileReportStore>(*dir);
}

void openInNotepad(const std::string& path) {
    // The quotes keep a path with spaces together as one argument.
    const std::wstring arg = L"\"" + widen(path) + L"\"";
    // The caller (the window link's reader) has no COM of its own, which ShellExecuteW's shell
    // extensions may need; a thread already in another apartment keeps it.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    (void)ShellExecuteW(nullptr, L"open", L"notepad.exe", arg.c_str(), nullptr, SW_SHOWNORMAL);
    // S_FALSE, for a thread already initialised the same way, also counts as success and needs its
    // matching call; a refused change of apartment does not.
    if (SUCCEEDED(com)) CoUninitialize();
}

result<std::unique_ptr<dpapiStore>> newDPAPIStore() {
    auto dir = stateDir();
    if (!dir) return fail(dir.error());
    return std::make_unique<dpapiStore>(*dir + "\\device.bin");
}

}  // namespace vt

// ---- Start with Windows ---------------------------------------------------------------------

namespace vt {
namespace {

constexpr wchar_t runKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t runValue[] = L"VeltranoAC";

}  // namespace

// C:\Apps\vt.exe becomes "C:\Apps\vt.exe" --background, quotes included, so a space in the path
// does not split the command.
std::wstring autostartCommand(const std::wstring& exePath) { return L"\"" + exePath + L"\" --background"; }

bool autostartEnabled() {
    HKEY raw = nullptr;
    // A missing key, or one that cannot be opened, reads as disabled.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, runKey, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) return false;
    const uniqueRegKey k(raw);
    // Without RRF_NOEXPAND the pair of string types is refused (ERROR_INVALID_PARAMETER).
    DWORD size = 0;
    // No data buffer is passed: only the value's presence and type matter here.
    LSTATUS st = RegGetValueW(k.get(), nullptr, runValue, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                              nullptr, &size);
    return st == ERROR_SUCCESS;
}

error setAutostart(bool on) {
    HKEY raw = nullptr;
    // Opens the key, or creates it when missing. Registry calls return their error code directly,
    // so GetLastError is not used.
    LSTATUS st = RegCreateKeyExW(HKEY_CURRENT_USER, runKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr);
    if (st != ERROR_SUCCESS) return sysError("no se pudo abrir la clave Run", static_cast<DWORD>(st));
    const uniqueRegKey k(raw);
    if (!on) {
        st = RegDeleteValueW(k.get(), runValue);
        if (st == ERROR_SUCCESS || st == ERROR_FILE_NOT_FOUND) return {};
        return sysError("no se pudo borrar el valor de inicio", static_cast<DWORD>(st));
    }
    auto path = ownExePath();
    if (!path) return path.error();
    const std::wstring data = autostartCommand(*path);
    // The size is in bytes and includes the terminating null: the 29 characters of
    // "C:\Apps\vt.exe" --background give (29 + 1) * 2 = 60.
    st = RegSetValueExW(k.get(), runValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (st != ERROR_SUCCESS) return sysError("no se pudo escribir el valor de inicio", static_cast<DWORD>(st));
    return {};
}

}  // namespace vt
