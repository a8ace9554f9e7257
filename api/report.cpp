/*
 * Encodes a report as JSON text and prepares the salted name hashes it can carry. The helpers
 * append to a jsonWriter owned by the calling toJSON, so members appear in call order and each
 * opened object or array must be closed before take. Lists without entries and unset optional
 * values leave out their key instead of writing an empty or null value. The hashing functions
 * share no state with the encoders: a caller gets a salt, hashes its names with it, and stores
 * both in the report.
 */
#include "api/report.hpp"

#include <algorithm>

#include "base/crypto.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace vt {

// GameRunning and ProcessSalt don't count, so a report holding just those two is still empty.
// System counts as soon as it is set, even if none of its own members are.
bool report::empty() const {
    return ProcessHashes.empty() && Modules.empty() && Drivers.empty() && !System && Integrity.empty() &&
           Handles.empty() && Overlays.empty() && InputDevices.empty() && Unavailable.empty();
}

namespace {

// Writes the key itself, so it must be called inside an open object.
void writeModules(jsonWriter& w, const char* key, const std::vector<moduleInfo>& list) {
    if (list.empty()) return;
    w.key(key).beginArray();
    for (const auto& m : list) {
        w.beginObject()
            .member("name", m.Name)
            .member("path", m.Path)
            .member("signed", m.Signed)
            .member("signer", m.Signer)
            .member("sha256", m.SHA256)
            .endObject();
    }
    w.endArray();
}

// The members that open and close an entry about another process (handles, overlays).
void writeProcessHead(jsonWriter& w, const std::string& process, const std::string& path, std::uint32_t pid) {
    w.member("process", process).member("path", path).memberUint("pid", pid);
}
void writeSignature(jsonWriter& w, bool isSigned, const std::string& signer) {
    w.member("signed", isSigned).member("signer", signer);
}

void writeSystem(jsonWriter& w, const systemInfo& s) {
    w.beginObject();
    // Keeps false apart from unknown: a false value is written, an unset one is left out. With
    // nothing set the result is an object without members.
    auto opt = [&w](const char* k, const std::optional<bool>& v) {
        if (v) w.member(k, *v);
    };
    opt("test_signing", s.TestSigning);
    opt("hvci", s.HVCI);
    opt("secure_boot", s.SecureBoot);
    opt("kernel_debugger", s.KernelDebugger);
    opt("game_debugger", s.GameDebugger);
    opt("tpm2", s.TPM2);
    opt("kernel_dma_protection", s.KernelDMAProtection);
    opt("vulnerable_driver_blocklist", s.VulnerableDriverBlocklist);
    w.endObject();
}

}  // namespace

std::string toJSON(const systemInfo& s) {
    jsonWriter w;
    writeSystem(w, s);
    return w.take();
}

// game_running is written unconditionally, so even an empty report gives a valid object.
std::string toJSON(const report& r) {
    jsonWriter w;
    w.beginObject();
    w.member("game_running", r.GameRunning);
    if (!r.ProcessSalt.empty()) w.member("process_salt", r.ProcessSalt);
    if (!r.ProcessHashes.empty()) w.memberStrings("process_hashes", r.ProcessHashes);
    writeModules(w, "modules", r.Modules);
    writeModules(w, "drivers", r.Drivers);
    if (r.System) {
        w.key("system");
        writeSystem(w, *r.System);
    }
    if (!r.Integrity.empty()) {
        w.key("integrity").beginArray();
        for (const auto& e : r.Integrity) {
            w.beginObject()
                .member("module", e.Module)
                .member("ok", e.OK)
                .memberInt("mismatched_blocks", e.MismatchedBlocks)
                .memberInt("total_blocks", e.TotalBlocks);
            if (!e.Reason.empty()) w.member("reason", e.Reason);
            w.endObject();
        }
        w.endArray();
    }
    if (!r.Handles.empty()) {
        w.key("handles").beginArray();
        for (const auto& h : r.Handles) {
            w.beginObject();
            writeProcessHead(w, h.Process, h.Path, h.PID);
            w.memberUint("access", h.Access);
            writeSignature(w, h.Signed, h.Signer);
            w.endObject();
        }
        w.endArray();
    }
    if (!r.Overlays.empty()) {
        w.key("overlays").beginArray();
        for (const auto& o : r.Overlays) {
            w.beginObject();
            writeProcessHead(w, o.Process, o.Path, o.PID);
            w.memberUint("ex_style", o.ExStyle).memberInt("cover_pct", o.CoverPct);
            writeSignature(w, o.Signed, o.Signer);
            w.endObject();
        }
        w.endArray();
    }
    if (!r.InputDevices.empty()) {
        w.key("input_devices").beginArray();
        for (const auto& d : r.InputDevices) {
            w.beginObject().member("vid", d.VID).member("pid", d.PID);
            if (!d.Description.empty()) w.member("description", d.Description);
            w.endObject();
        }
        w.endArray();
    }
    if (!r.Unavailable.empty()) w.memberStrings("unavailable", r.Unavailable);
    w.endObject();
    return w.take();
}

// 16 random bytes become 32 hex digits; a failure of the random source is passed on, with no
// fallback salt.
result<std::string> newProcessSalt() {
    auto bytes = randomBytes(16);
    if (!bytes) return fail(bytes.error());
    return hexLower(*bytes);
}

// Each hash covers salt, "|" and form: salt "ab" and form "x" hash the text "ab|x". The same salt
// is needed to get comparable hashes.
std::vector<std::string> hashNameForms(const std::string& salt, const std::vector<std::string>& forms) {
    std::vector<std::string> out;
    out.reserve(forms.size());
    for (const auto& f : forms) {
        std::string msg = salt;
        msg += '|';
        msg += f;
        out.push_back(hexLower(sha256(msg)));
    }
    // unique drops only adjacent duplicates, so the sort must come first. Forms "a", "b", "a"
    // yield two hashes, and the result's order no longer follows the input's.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace vt
