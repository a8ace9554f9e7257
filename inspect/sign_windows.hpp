#pragma once
// Signature facts and digests of files, each with a process-wide cache keyed by the file's
// lower-cased path, size and last write time. Both functions may be called from any thread;
// neither fails loudly.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/crypto.hpp"

namespace vt {

struct sigResult {
    bool isSigned = false;  // a valid Authenticode signature, embedded or through a catalog
    std::string signer;     // simple display name of the signing certificate; may be empty
};

// Whether the file carries a valid Authenticode signature (WinTrust, embedded or through the
// system's catalogs) and who signed it.
[[nodiscard]] sigResult verifyAuthenticode(const std::string& path);
// SHA-256 of the file's content as 64 lowercase hex digits; empty when it cannot be read.
[[nodiscard]] std::string fileSHA256(const std::string& path);

// Both facts of one file, as verifyAuthenticode and fileSHA256 give them, from one look at the
// file's version and, on a cache miss, one open of the file.
struct fileFacts {
    sigResult sig;
    std::string sha256;
};
[[nodiscard]] fileFacts signatureAndDigest(const std::string& path);

// The two ways of verifying, used by verifyAuthenticode on a cache miss. Where the catalogs are
// looked up by our own digests, verifyAuthenticode reads a file without an embedded signature
// once for both the lookup and the digest cache (fileSHA256 then finds the digest there);
// verifyCatalog alone caches nothing.
[[nodiscard]] sigResult verifyEmbedded(const std::string& path);
[[nodiscard]] sigResult verifyCatalog(const std::string& path);

// Our own computation of the hashes the system's catalogs list a file by: of a PE image its
// Authenticode digest (the file without its checksum, its certificate table's directory entry
// and the table itself, zero-padded to a multiple of 8 bytes), of any other file its whole
// content. Absent when the file cannot be read. The catalogs are looked up by these only
// where the system cannot compute them (no CryptCATAdminCalcHashFromFileHandle2).
struct catalogHashes {
    digest256 sha256{};
    digest160 sha1{};
};
[[nodiscard]] std::optional<catalogHashes> catalogDigests(const std::string& path);

// Where the hashes of the catalog lookups come from on this system.
enum class catalogHashing {
    none,           // the system lacks the catalog functions: files are never found in a catalog
    system,         // CryptCATAdminCalcHashFromFileHandle2
    own,            // catalogDigests, in the read that also gives the file's digest
    ownNoCatalogs,  // catalogDigests, but the system holds no catalog: nothing is looked up
};
[[nodiscard]] catalogHashing catalogHashSource();

// Counters of the work the caches saved or did, for tests and the benchmark.
struct fileFactCounters {
    std::uint64_t verified = 0;  // files verified (cache misses of verifyAuthenticode)
    std::uint64_t hashed = 0;    // files read and hashed (each read gives every digest of the file)
    std::size_t sigEntries = 0;
    std::size_t hashEntries = 0;
};
[[nodiscard]] fileFactCounters fileFactStats();
// Empties both caches (tests and benchmarks).
void clearFileFactCaches();

}  // namespace vt
