// Test helper for the desktop end-to-end tests: joins a Wine virtual desktop and looks at or
// pokes the client there.
//   desktop_probe DESKTOP box [close]   prints the text of the "Veltrano AC" message box
//                                       (UTF-8) and optionally closes it; 1 when none is open
//   desktop_probe DESKTOP command ID    posts WM_COMMAND ID to the tray's callback window
//                                       (class "VeltranoACTray"); 1 when there is none
//   desktop_probe DESKTOP tray EVENT X Y
//                                       posts the tray's callback message (WM_APP + 1) as the
//                                       shell sends it with NOTIFYICON_VERSION_4: wParam = X, Y,
//                                       lParam = EVENT (e.g. 0x7B WM_CONTEXTMENU, 0x400
//                                       NIN_SELECT) | icon id 1 << 16; 1 when there is no tray
//   desktop_probe DESKTOP run RCFILE APPDATA EXE ARGS...
//                                       starts EXE with LOCALAPPDATA=APPDATA in that desktop,
//                                       waits for it and writes its exit code to RCFILE
//                                       (run it as the program of `wine explorer /desktop=...`,
//                                       so that it also keeps the desktop open meanwhile)
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

struct search {
    HWND found = nullptr;
};

BOOL CALLBACK findBox(HWND h, LPARAM lp) {
    wchar_t cls[64] = {}, title[64] = {};
    GetClassNameW(h, cls, 64);
    GetWindowTextW(h, title, 64);
    if (std::wcscmp(cls, L"#32770") == 0 && std::wcscmp(title, L"Veltrano AC") == 0) {
        reinterpret_cast<search*>(lp)->found = h;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fputs("uso: desktop_probe DESKTOP box [close] | command ID\n", stderr);
        return 2;
    }
    HDESK desk = OpenDesktopW(argv[1], 0, FALSE, GENERIC_ALL);
    if (!desk || !SetThreadDesktop(desk)) {
        std::fprintf(stderr, "no se pudo entrar al escritorio: %lu\n", GetLastError());
        return 2;
    }
    const std::wstring what = argv[2];
    if (what == L"box") {
        search s;
        EnumWindows(findBox, reinterpret_cast<LPARAM>(&s));
        if (!s.found) return 1;
        wchar_t text[2048] = {};
        GetDlgItemTextW(s.found, 0xFFFF, text, 2048);
        std::string out = utf8(text);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        if (argc > 3 && std::wstring(argv[3]) == L"close") SendMessageW(GetDlgItem(s.found, IDOK), BM_CLICK, 0, 0);
        return 0;
    }
    if (what == L"command" && argc > 3) {
        HWND tray = FindWindowW(L"VeltranoACTray", nullptr);
        if (!tray) return 1;
        PostMessageW(tray, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(_wtoi(argv[3])), 0), 0);
        return 0;
    }
    if (what == L"tray" && argc > 5) {
        HWND tray = FindWindowW(L"VeltranoACTray", nullptr);
        if (!tray) return 1;
        const int x = _wtoi(argv[4]), y = _wtoi(argv[5]);
        const WPARAM wp = MAKEWPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
        PostMessageW(tray, WM_APP + 1, wp, MAKELPARAM(static_cast<WORD>(wcstol(argv[3], nullptr, 0)), 1));
        return 0;
    }
    if (what == L"run" && argc > 5) {
        SetEnvironmentVariableW(L"LOCALAPPDATA", argv[4]);
        std::wstring cmd;
        for (int i = 5; i < argc; ++i) {
            if (i > 5) cmd += L' ';
            cmd += L'"';
            cmd += argv[i];
            cmd += L'"';
        }
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        DWORD code = 255;
        if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            WaitForSingleObject(pi.hProcess, INFINITE);
            GetExitCodeProcess(pi.hProcess, &code);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        }
        if (FILE* f = _wfopen(argv[3], L"wb")) {
            std::fprintf(f, "%lu\n", code);
            std::fclose(f);
        }
        return 0;
    }
    return 2;
}
