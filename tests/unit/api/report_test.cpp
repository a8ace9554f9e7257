/*
 * Pins down the exact JSON text that toJSON writes for a report, and the salted digests made from
 * process names. The reports are filled in by hand and compared as whole strings, so a change in
 * key order, omission or escaping breaks a test. The digest test uses a fixed salt for a known
 * hash, then fresh random salts to show that the same name hashes differently under each.
 */
#include <gtest/gtest.h>

#include <set>

#include "api/report.hpp"

namespace vt {
namespace {

TEST(Report, EmptyIgnoresGameFlagAndSalt) {
    report r;
    r.GameRunning = true;
    r.ProcessSalt = "00112233445566778899aabbccddeeff";
    EXPECT_TRUE(r.empty());
    report s;
    // An engaged System counts as content even with both of its fields unset, and it serialises as
    // {} rather than vanishing.
    s.System = systemInfo{};
    EXPECT_FALSE(s.empty());
    report u;
    u.Unavailable = {"handles"};
    EXPECT_FALSE(u.empty());
    EXPECT_EQ(toJSON(s), R"({"game_running":false,"system":{}})");
    EXPECT_EQ(toJSON(report{}), R"({"game_running":false})");
}

TEST(Report, FullSerialisationKeepsOrderOmissionsAndEscapes) {
    report r;
    r.GameRunning = true;
    r.ProcessSalt = "00112233445566778899aabbccddeeff";
    r.ProcessHashes = {"aa", "bb"};
    r.Modules = {{"client.dll", "C:\\Games\\cs2\\client.dll", true, "Valve <Corp> & Co", "ab"}};
    r.Drivers = {{"x.sys", "C:\\Windows\\System32\\drivers\\x.sys", true, "", ""}};
    systemInfo si;
    si.TestSigning = false;
    si.TPM2 = true;
    r.System = si;
    // The first entry has an empty reason, which drops the key from the JSON; the second keeps it.
    // Empty signer and sha256 strings are still written as "".
    r.Integrity = {{"client.dll", true, 0, 12, ""}, {"engine2.dll", false, 0, 0, integrityReasonFile}};
    // Masks come out as decimal numbers: 0x1fffff becomes 2097151, and 0x80020 in the next line
    // becomes 524320.
    r.Handles = {{"", "", 44, 0x1fffff, false, ""}};
    r.Overlays = {{"o.exe", "C:\\o.exe", 7, 0x80020, 55, false, ""}};
    r.InputDevices = {{"046d", "c077", "Mouse \u2028 & \u2029"}, {"1234", "0001", ""}};
    r.Unavailable = {"handles"};
    EXPECT_EQ(
        toJSON(r),
        R"({"game_running":true,"process_salt":"00112233445566778899aabbccddeeff","process_hashes":["aa","bb"],)"
        R"("modules":[{"name":"client.dll","path":"C:\\Games\\cs2\\client.dll","signed":true,"signer":"Valve \u003cCorp\u003e \u0026 Co","sha256":"ab"}],)"
        R"("drivers":[{"name":"x.sys","path":"C:\\Windows\\System32\\drivers\\x.sys","signed":true,"signer":"","sha256":""}],)"
        R"("system":{"test_signing":false,"tpm2":true},)"
        R"("integrity":[{"module":"client.dll","ok":true,"mismatched_blocks":0,"total_blocks":12},)"
        R"({"module":"engine2.dll","ok":false,"mismatched_blocks":0,"total_blocks":0,"reason":"no se pudo leer el archivo"}],)"
        R"("handles":[{"process":"","path":"","pid":44,"access":2097151,"signed":false,"signer":""}],)"
        R"("overlays":[{"process":"o.exe","path":"C:\\o.exe","pid":7,"ex_style":524320,"cover_pct":55,"signed":false,"signer":""}],)"
        R"("input_devices":[{"vid":"046d","pid":"c077","description":"Mouse \u2028 \u0026 \u2029"},{"vid":"1234","pid":"0001"}],)"
        R"("unavailable":["handles"]})");
}

TEST(Report, ControlCharactersAndInvalidUtf8) {
    report r;
    // Seven bytes, the last of them 0xff, which can't occur in UTF-8. It is replaced by U+FFFD,
    // the bytes EF BF BD, so the output stays valid JSON.
    r.Unavailable = {std::string("a\x01\"\\\n\t\xff", 7)};
    EXPECT_EQ(toJSON(r), "{\"game_running\":false,\"unavailable\":[\"a\\u0001\\\"\\\\\\n\\t\xEF\xBF\xBD\"]}");
}

TEST(ProcessDigests, SortedUniqueAndSalted) {
    // Four names with "x" twice give three digests, sorted by digest and not by name.
    auto h = hashNameForms("salt", {"x", "b.exe", "x", "a"});
    ASSERT_EQ(h.size(), 3u);
    EXPECT_TRUE(std::is_sorted(h.begin(), h.end()));
    // SHA-256("salt|x") computed with Python's hashlib.
    EXPECT_EQ(std::set<std::string>(h.begin(), h.end())
                  .count("10d66ecd6a15ad35c5d96ce826db5b2ae014ffb9bede208d5e6d16ebc689dabc"),
              1u);
    auto s1 = newProcessSalt(), s2 = newProcessSalt();
    ASSERT_TRUE(s1 && s2);
    EXPECT_EQ(s1->size(), 32u);
    EXPECT_EQ(s1->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*s1, *s2);
    EXPECT_NE(hashNameForms(*s1, {"x"}), hashNameForms(*s2, {"x"}));
}

}  // namespace
}  // namespace vt
