#pragma once
// JSON for the wire records. Writing is done by hand so that the bytes are exactly what the
// service and the page expect: compact, members in the record's order, strings escaped with
// "<", ">", "&", U+2028 and U+2029 as \u escapes. Reading goes through nlohmann/json, with
// strict member types (see the get* helpers).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace vt {

// Appends `s` as a quoted JSON string. Invalid UTF-8 bytes are written as U+FFFD.
void appendJSONString(std::string& out, std::string_view s);
[[nodiscard]] std::string jsonQuote(std::string_view s);

// A small streaming writer for compact JSON. The caller keeps the structure balanced.
class jsonWriter {
public:
    jsonWriter& beginObject();
    jsonWriter& endObject();
    jsonWriter& beginArray();
    jsonWriter& endArray();
    jsonWriter& key(std::string_view k);
    jsonWriter& str(std::string_view s);
    jsonWriter& boolean(bool b);
    jsonWriter& integer(std::int64_t v);
    jsonWriter& uinteger(std::uint64_t v);
    // Inserts already-encoded JSON as one value.
    jsonWriter& raw(std::string_view encoded);
    // Member shorthands.
    jsonWriter& member(std::string_view k, std::string_view s) { return key(k).str(s); }
    jsonWriter& member(std::string_view k, const char* s) { return key(k).str(s); }
    jsonWriter& member(std::string_view k, bool b) { return key(k).boolean(b); }
    jsonWriter& memberInt(std::string_view k, std::int64_t v) { return key(k).integer(v); }
    jsonWriter& memberUint(std::string_view k, std::uint64_t v) { return key(k).uinteger(v); }
    jsonWriter& memberStrings(std::string_view k, const std::vector<std::string>& list);

    [[nodiscard]] const std::string& text() const { return out_; }
    [[nodiscard]] std::string take() { return std::move(out_); }

private:
    void beforeValue();
    std::string out_;
    std::vector<bool> first_;  // per open container: no element written yet
    bool afterKey_ = false;
};

// Parses a whole text as exactly one JSON value: blanks may surround it, nothing else may
// follow it (a NUL byte included). Errors carry a Spanish message. Every JSON text the
// program reads goes through these.
[[nodiscard]] result<nlohmann::json> parseJSON(std::string_view text);
// The same keeping the members of objects in their order.
[[nodiscard]] result<nlohmann::ordered_json> parseOrderedJSON(std::string_view text);
// Whether `text` is exactly one JSON value, by the rule of parseJSON.
[[nodiscard]] bool acceptJSON(std::string_view text);

// Strict member readers for decoding records. Each reads `obj[key]` into `out`:
// a missing or null member leaves `out` as it is; a member of another JSON type, or a
// fractional or out-of-range number for an integer, is an error naming the member.
[[nodiscard]] error getString(const nlohmann::json& obj, const char* key, std::string& out);
[[nodiscard]] error getBool(const nlohmann::json& obj, const char* key, bool& out);
[[nodiscard]] error getInt64(const nlohmann::json& obj, const char* key, std::int64_t& out);
[[nodiscard]] error getStringList(const nlohmann::json& obj, const char* key, std::vector<std::string>& out);
// The body must be an object (or null, which decodes to nothing).
[[nodiscard]] error requireObject(const nlohmann::json& v);

}  // namespace vt
