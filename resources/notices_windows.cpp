/*
 * Writes the embedded licence notices to a file the caller names, and turns a failure to open,
 * write or close it into one message with the path and the system's reason.
 */
#include <windows.h>

#include "resources/notices.hpp"
#include "base/handle_windows.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"

namespace vt {

error writeNotices(const std::string& path) {
    auto failed = [&](DWORD e) {
        return error::make(strf("no se pudieron escribir los avisos de licencias en %s: %s", path.c_str(),
                                systemErrorText(e).c_str()));
    };
    uniqueHandle file(CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return failed(GetLastError());
    // writeAll returns 0 on success and otherwise the error code, which goes straight into the
    // message.
    if (DWORD e = writeAll(file.get(), thirdPartyNotices)) return failed(e);
    // A full disk may only show when the data is written out.
    if (!file.reset()) return failed(GetLastError());
    return {};
}

}  // namespace vt
