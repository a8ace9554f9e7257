/*
 * Builds a hashed identifier from a raw firmware table, a machine GUID and a volume serial.
 * smbiosUUIDVia fetches the table through the caller's reader, and smbiosUUIDFromTable walks its
 * structures for the UUID. A UUID that cannot be found is an empty string and the text is still
 * hashed, while an absent GUID or serial drops its whole field.
 */
#include "inspect/hwid.hpp"

#include <vector>

#include "base/crypto.hpp"
#include "base/text.hpp"

namespace vt {

std::string smbiosUUIDFromTable(std::span<const std::uint8_t> raw) {
    if (raw.size() < 8) return {};
    auto d = raw.subspan(8);  // header: method, major, minor, DMI revision, length (unused)
    const std::size_t n = d.size();
    std::size_t i = 0;
    for (;;) {
        if (i + 4 > n) return {};
        std::uint8_t type = d[i];
        std::size_t len = d[i + 1];
        // A length below 4 cannot cover the structure's own header.
        if (len < 4 || i + len > n) return {};
        // The UUID fills offsets 8 to 23, so a shorter type 1 structure is passed over and the
        // walk goes on.
        if (type == 1 && len >= 24) return hexLower(d.subspan(i + 8, 16));
        // Skip the string set: it ends with two NUL bytes.
        std::size_t k = i + len;
        while (k + 1 < n && !(d[k] == 0 && d[k + 1] == 0)) k++;
        // Without a terminator k ends at n - 1 or n, so i passes n and the next check stops the
        // walk.
        i = k + 2;
    }
}

std::string smbiosUUIDVia(const firmwareTableReader& read) {
    std::uint32_t size = read(nullptr, 0);
    if (size == 0 || size > smbiosMaxSize) return {};
    std::vector<std::uint8_t> buf(size);
    std::uint32_t got = read(buf.data(), size);
    // A table that grew between the calls reports its new size and fills nothing useful.
    if (got == 0 || got > size) return {};
    buf.resize(got);
    return smbiosUUIDFromTable(buf);
}

std::string hwidText(const std::string& uuid, const std::optional<std::string>& machineGuid,
                     std::optional<std::uint32_t> volumeSerial) {
    std::string t = "smbios:" + uuid;
    if (machineGuid) t += "|machineguid:" + asciiLower(*machineGuid);
    if (volumeSerial) {
        std::uint32_t v = *volumeSerial;
        // Shifts fix the byte order on any host: 0x1234ABCD gives cdab3412.
        std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        t += "|volume:" + hexLower(std::span<const std::uint8_t>(b, 4));
    }
    return t;
}

std::string hwidFromParts(const std::string& uuid, const std::optional<std::string>& machineGuid,
                          std::optional<std::uint32_t> volumeSerial) {
    return hexLower(sha256(hwidText(uuid, machineGuid, volumeSerial)));
}

}  // namespace vt
