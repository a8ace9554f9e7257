#include "state/report_copy_windows.hpp"

#include <windows.h>

#include "base/handle_windows.hpp"
#include "base/log.hpp"
#include "base/syserr_windows.hpp"
#include "base/text.hpp"
#include "base/write_windows.hpp"
#include "state/files_windows.hpp"
#include "state/statedir.hpp"

namespace vt {

// A report is at most a few hundred kilobytes; anything far larger is not ours.
constexpr std::size_t maxReportBytes = 64u << 20;

fileReportStore::fileReportStore(std::string dir, stopPoint stop) : dir_(std::move(dir)), stop_(std::move(stop)) {}

result<std::optional<fileReportStore::found>> fileReportStore::find() const {
    auto facts = readWholeFile(factsPath(), 1 << 16);
    if (!facts) return fail(systemError("no se pudo leer el informe guardado", facts.error()));
    if (!*facts) return std::optional<found>();
    auto digest = reportFactsDigest(**facts);
    if (!digest) return fail(digest.error());
    bool seen = false;
    for (bool inNext : {false, true}) {
        auto body = readWholeFile(inNext ? nextPath() : bodyPath(), maxReportBytes);
        if (!body) return fail(systemError("no se pudo leer el informe guardado", body.error()));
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
                 systemError("no se pudo completar el informe guardado", GetLastError()).message().c_str());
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
    auto failed = [](DWORD code) { return systemError("no se pudo guardar el informe", code); };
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
        logf("copia del informe: %s", systemError("no se pudo escribir la copia legible", code).message().c_str());
        return bodyPath();
    }
    return readablePath();
}

result<std::unique_ptr<fileReportStore>> newReportStore() {
    auto dir = stateDir();
    if (!dir) return fail(dir.error());
    return std::make_unique<fileReportStore>(*dir);
}

}  // namespace vt
