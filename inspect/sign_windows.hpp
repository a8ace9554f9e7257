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

[[nodiscard]] sigResult verifySignature(const std::string& path);
// SHA-256 of the file's content as 64 lowercase hex digits; empty when it cannot be read.
[[nodiscard]] std::string fileSHA256(const std::string& path);

// The two ways of verifying, used by verifySignature on a cache miss. On a file without an
// embedded signature, verifySignature reads the file once for both the catalog lookup and
// the digest cache (fileSHA256 then finds the digest there); verifyCatalog alone caches
// nothing.
[[nodiscard]] sigResult verifyEmbedded(const std::string& path);
[[nodiscard]] sigResult verifyCatalog(const std::string& path);

// The hashes the system's catalogs list a file by: of a PE image its Authenticode digest
// (the file without its checksum, its certificate table's directory entry and the table
// itself), of any other file its whole content. Absent when the file cannot be read.
struct catalogHashes {
    digest256 sha256{};
    digest160 sha1{};
};
[[nodiscard]] std::optional<catalogHashes> catalogDigests(const std::string& path);
// Whether this system is asked for catalog signatures at all (see verifySignature).
[[nodiscard]] bool catalogLookups();

// Counters of the work the caches saved or did, for tests and the benchmark.
struct fileFactCounters {
    std::uint64_t verified = 0;  // files verified (cache misses of verifySignature)
    std::uint64_t hashed = 0;    // files read and hashed (each read gives every digest of the file)
    std::size_t sigEntries = 0;
    std::size_t hashEntries = 0;
};
[[nodiscard]] fileFactCounters fileFactStats();
// Empties both caches (tests and benchmarks).
void clearFileFactCaches();

}  // namespace vt
