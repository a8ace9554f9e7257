#include "app/selftest.hpp"

#include <windows.h>
#include <sddl.h>

#include <memory>

#include "base/json.hpp"
#include "base/settings.hpp"
#include "base/handle_windows.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"
#include "inspect/scan_windows.hpp"

namespace vt {

namespace {

// A security descriptor that lets only the current user at the file: the Windows side of
// the mode 0600 of the output file. Null when it cannot be built; the file then gets the
// folder's inherited permissions.
uniqueLocal ownerOnlyDescriptor() {
    uniqueHandle tok;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, tok.put())) return {};
    std::vector<BYTE> buf(256);
    DWORD need = 0;
    BOOL ok = GetTokenInformation(tok.get(), TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &need);
    if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        buf.resize(need);
        ok = GetTokenInformation(tok.get(), TokenUser, buf.data(), static_cast<DWORD>(buf.size()), &need);
    }
    tok.reset();
    if (!ok) return {};
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) return {};
    const uniqueLocal sidText(sid);
    std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) return {};
    return uniqueLocal(sd);
}

// Creates or truncates the file and writes `data`; false when any step fails.
bool writeOutput(const std::string& path, const std::string& data) {
    std::wstring w = widen(path);
    if (w.empty() || w.find(L'\0') != std::wstring::npos) return false;
    auto sd = ownerOnlyDescriptor();
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    // As with mode 0600 on open(O_CREAT|O_TRUNC), the permissions apply to a new file only;
    // an existing file keeps its own.
    uniqueHandle f(
        CreateFileW(w.c_str(), GENERIC_WRITE, 0, sd ? &sa : nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    bool ok = writeAll(f.get(), data) == 0;
    // A full disk may only show when the data is written out.
    return f.reset() && ok;
}

}  // namespace

const std::vector<std::string>& allCheckNames() {
    static const std::vector<std::string> names{"processes", "modules", "drivers",  "system",
                                                "integrity", "handles", "overlays", "devices"};
    return names;
}

bool selftestOK(const report& r) { return !r.ProcessHashes.empty() && r.System.has_value() && !r.Drivers.empty(); }

std::string selftestOutput(bool ok) {
    std::string out = "{\n  \"ok\": ";
    out += ok ? "true" : "false";
    out += ",\n  \"version\": ";
    out += jsonQuote(version);
    out += "\n}";
    return out;
}

int runSelftest(const std::string& path, platform& plat) {
    gameProcess g = plat.game();
    report r = plat.runChecks(allCheckNames(), g.running ? g.pid : 0);
    r.GameRunning = g.running;
    bool ok = selftestOK(r);
    if (!writeOutput(path, selftestOutput(ok))) return 2;
    return ok ? 0 : 1;
}

int runSelftest(const std::string& path) {
    winPlatform plat;
    return runSelftest(path, plat);
}

}  // namespace vt
