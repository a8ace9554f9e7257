#include "state/token_windows.hpp"

#include <windows.h>
#include <dpapi.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "state/files_windows.hpp"
#include "state/statedir.hpp"

namespace vt {

namespace {

// A view of bytes as a blob for the API; the empty sequence is length 0 and no pointer.
DATA_BLOB blob(std::span<const std::uint8_t> b) {
    DATA_BLOB d{};
    d.cbData = static_cast<DWORD>(b.size());
    d.pbData = b.empty() ? nullptr : const_cast<BYTE*>(b.data());
    return d;
}

// Copies a blob that the API allocated and frees the API's buffer, also when it is empty.
std::vector<std::uint8_t> takeBlob(DATA_BLOB& d) {
    const uniqueLocal owned(d.pbData);
    std::vector<std::uint8_t> out;
    if (d.pbData && d.cbData) out.assign(d.pbData, d.pbData + d.cbData);
    d.pbData = nullptr;
    d.cbData = 0;
    return out;
}

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

dpapiStore::dpapiStore(std::string path, std::string entropy) : path_(std::move(path)), entropy_(std::move(entropy)) {}

result<std::string> dpapiStore::load() {
    // A token file is a few hundred bytes; anything huge is not ours.
    auto read = readWholeFile(path_, 1 << 20);
    if (!read) return fail(systemError("no se pudo leer el token guardado", read.error()));
    if (!*read) return std::string();
    const std::string& bytes = **read;
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());

    DATA_BLOB in = blob(data);
    DATA_BLOB ent = blob(bytesOf(entropy_));
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &ent, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        DWORD e = GetLastError();
        if (out.pbData) (void)takeBlob(out);
        error why = systemError("no se pudo descifrar el token guardado", e);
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
        return systemError("no se pudo cifrar el token", e);
    }
    std::vector<std::uint8_t> sealed = takeBlob(out);

    std::string_view bytes(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    auto [step, code] = replaceFile(path_, bytes);
    if (code)
        return systemError(
            step == replaceStep::rename ? "no se pudo reemplazar el token guardado" : "no se pudo guardar el token",
            code);
    return {};
}

error dpapiStore::clear() {
    if (DeleteFileW(widen(path_).c_str())) return {};
    DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return {};
    return systemError("no se pudo borrar el token guardado", e);
}

result<std::unique_ptr<dpapiStore>> newDPAPIStore() {
    auto dir = stateDir();
    if (!dir) return fail(dir.error());
    return std::make_unique<dpapiStore>(*dir + "\\device.bin");
}

}  // namespace vt
