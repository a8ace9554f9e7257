// Prints our own catalog digests (catalogDigests) of the files named in a list, for the
// comparison with an independent implementation (authenticode_test.py).
//   authenticode_digests.exe LIST   LIST: one path a line, UTF-8
// Each line of output: the SHA-256 and SHA-1 digests in lowercase hex, or "-" when the file
// could not be read.
#include <cstdio>
#include <fstream>
#include <string>

#include "base/text.hpp"
#include "inspect/sign_windows.hpp"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: authenticode_digests.exe LISTA\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    if (!list) {
        std::fprintf(stderr, "no se pudo abrir la lista\n");
        return 2;
    }
    for (std::string path; std::getline(list, path);) {
        if (!path.empty() && path.back() == '\r') path.pop_back();
        auto d = vt::catalogDigests(path);
        if (d)
            std::printf("%s %s\n", vt::hexLower(d->sha256).c_str(), vt::hexLower(d->sha1).c_str());
        else
            std::printf("-\n");
    }
    return 0;
}
