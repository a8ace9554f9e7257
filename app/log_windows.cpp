#include "app/log_windows.hpp"

#include <windows.h>

#include <memory>
#include <string_view>

#include "state/statedir.hpp"
#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"

namespace vt {

bool rotateLog(const std::string& path) {
    std::wstring w = widen(path);
    WIN32_FILE_ATTRIBUTE_DATA fa{};
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &fa)) return false;
    std::uint64_t size = (std::uint64_t(fa.nFileSizeHigh) << 32) | fa.nFileSizeLow;
    if (size <= maxLogBytes) return false;
    std::wstring old = w + L".old";
    return MoveFileExW(w.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool setupLogFile(const std::string& path) {
    rotateLog(path);
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every WriteFile lands at the current end of
    // the file, so the main and the window process can append to it at the same time without
    // overwriting each other's lines. FILE_SHARE_DELETE lets the other process rotate it.
    auto file = std::make_shared<uniqueHandle>(CreateFileW(widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!*file) return false;
    // The logger serialises sink calls; a line goes out in one WriteFile (lines stay whole)
    // unless the system takes only part of it, when the rest follows.
    setLogFileSink([file](std::string_view line) { (void)writeAll(file->get(), line); });
    return true;
}

void setupLog() {
    auto dir = stateDir();
    if (!dir) return;
    (void)setupLogFile(*dir + "\\vtclient.log");
}

}  // namespace vt
