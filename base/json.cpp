/*
 * Writes compact JSON by hand and reads it through nlohmann/json. In writing, keys and strings go
 * through appendJSONString, while jsonWriter places the commas from a stack with one flag per open
 * container, so calls must come in document order with begins and ends paired. In reading, a whole
 * text is parsed first, then the get helpers pick out single members through one shared lookup and
 * return an empty error on success.
 */
#include "base/json.hpp"

#include <limits>

#include "base/text.hpp"

namespace vt {

void appendJSONString(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < s.size();) {
        // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
        // would pass the ASCII test below.
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '<': out += "\\u003c"; break;
                case '>': out += "\\u003e"; break;
                case '&': out += "\\u0026"; break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out += hex[c >> 4];
                        out += hex[c & 0xF];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        // Multi-byte sequence: invalid bytes become U+FFFD, the two separators are escaped.
        size_t start = i;
        // decodeRune moves `i` past what it read; this branch has no other step forward.
        char32_t cp = decodeRune(s, i);
        if (cp == 0x2028)
            out += "\\u2028";
        else if (cp == 0x2029)
            out += "\\u2029";
        else if (cp == 0xFFFD && i - start == 1)
            out += "\xEF\xBF\xBD";
        else
            out += s.substr(start, i - start);
    }
    out += '"';
}

std::string jsonQuote(std::string_view s) {
    std::string out;
    appendJSONString(out, s);
    return out;
}

// Writes the comma a key or value needs. For {"a":1,"b":2}, beginObject pushes true; key "a" finds
// it, writes no comma and turns it false; the value 1 only clears afterKey_; key "b" finds false
// and writes the comma. With no container open, nothing is written.
void jsonWriter::beforeValue() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

jsonWriter& jsonWriter::beginObject() {
    beforeValue();
    out_ += '{';
    first_.push_back(true);
    return *this;
}
jsonWriter& jsonWriter::endObject() {
    out_ += '}';
    // Uncovers the parent's flag, which beforeValue already turned false when this object was
    // opened, so the next sibling gets its comma. An end without its begin would pop an empty
    // vector.
    first_.pop_back();
    return *this;
}
jsonWriter& jsonWriter::beginArray() {
    beforeValue();
    out_ += '[';
    first_.push_back(true);
    return *this;
}
jsonWriter& jsonWriter::endArray() {
    out_ += ']';
    first_.pop_back();
    return *this;
}
jsonWriter& jsonWriter::key(std::string_view k) {
    beforeValue();
    appendJSONString(out_, k);
    out_ += ':';
    afterKey_ = true;
    return *this;
}
jsonWriter& jsonWriter::str(std::string_view s) {
    beforeValue();
    appendJSONString(out_, s);
    return *this;
}
jsonWriter& jsonWriter::boolean(bool b) {
    beforeValue();
    out_ += b ? "true" : "false";
    return *this;
}
jsonWriter& jsonWriter::integer(std::int64_t v) {
    beforeValue();
    out_ += std::to_string(v);
    return *this;
}
jsonWriter& jsonWriter::uinteger(std::uint64_t v) {
    beforeValue();
    out_ += std::to_string(v);
    return *this;
}
jsonWriter& jsonWriter::raw(std::string_view encoded) {
    beforeValue();
    out_ += encoded;
    return *this;
}
jsonWriter& jsonWriter::memberStrings(std::string_view k, const std::vector<std::string>& list) {
    key(k).beginArray();
    for (const auto& s : list) str(s);
    return endArray();
}

namespace {
// nlohmann/json's lexer takes a NUL byte for the end of its input (for C strings), so a text
// like `{"a":1}\0garbage` would pass as `{"a":1}`. JSON has no place for a raw NUL (inside a
// string it must be escaped), so a text that holds one is refused before it is read.
bool holdsNUL(std::string_view text) { return text.find('\0') != std::string_view::npos; }

template <class J>
result<J> parseWhole(std::string_view text) {
    if (holdsNUL(text)) return fail("JSON inválido");
    // With exceptions turned off by the last argument, a syntax error comes back as a discarded
    // value instead of being thrown.
    auto v = J::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return fail("JSON inválido");
    return v;
}
}  // namespace

bool acceptJSON(std::string_view text) { return !holdsNUL(text) && nlohmann::json::accept(text.begin(), text.end()); }
result<nlohmann::json> parseJSON(std::string_view text) { return parseWhole<nlohmann::json>(text); }
result<nlohmann::ordered_json> parseOrderedJSON(std::string_view text) {
    return parseWhole<nlohmann::ordered_json>(text);
}

namespace {
// Gives null alike for a value that is not an object, a missing key and a null member, which is
// why the readers below treat all three as absent. The pointer refers into `obj` and is good only
// while that member exists.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}
error typeError(const char* key, const char* want) {
    return error::make(strf("JSON inválido: el campo \"%s\" no es %s", key, want));
}
}  // namespace

error getString(const nlohmann::json& obj, const char* key, std::string& out) {
    const auto* m = member(obj, key);
    if (!m) return {};
    if (!m->is_string()) return typeError(key, "un texto");
    out = m->get<std::string>();
    return {};
}

error getBool(const nlohmann::json& obj, const char* key, bool& out) {
    const auto* m = member(obj, key);
    if (!m) return {};
    if (!m->is_boolean()) return typeError(key, "un booleano");
    out = m->get<bool>();
    return {};
}

error getInt64(const nlohmann::json& obj, const char* key, std::int64_t& out) {
    const auto* m = member(obj, key);
    if (!m) return {};
    // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
    // too, so this test must come first. 9223372036854775808 is one above the int64 maximum and is
    // refused here instead of wrapping negative; -5 goes on to the signed path, and 1.0, held as
    // floating point, is refused there.
    if (m->is_number_unsigned()) {
        auto u = m->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return typeError(key, "un entero en rango");
        out = static_cast<std::int64_t>(u);
        return {};
    }
    if (!m->is_number_integer()) return typeError(key, "un entero");
    out = m->get<std::int64_t>();
    return {};
}

error getStringList(const nlohmann::json& obj, const char* key, std::vector<std::string>& out) {
    const auto* m = member(obj, key);
    if (!m) return {};
    if (!m->is_array()) return typeError(key, "una lista de textos");
    // Collected aside so that a bad element leaves `out` untouched: ["a",null] gives "a" and an
    // empty text, while ["a",1] is an error and changes nothing.
    std::vector<std::string> list;
    for (const auto& e : *m) {
        if (e.is_null()) {
            list.emplace_back();
            continue;
        }
        if (!e.is_string()) return typeError(key, "una lista de textos");
        list.push_back(e.get<std::string>());
    }
    out = std::move(list);
    return {};
}

error requireObject(const nlohmann::json& v) {
    // Null can pass because the member readers find nothing in it and leave their outputs as they
    // were.
    if (v.is_object() || v.is_null()) return {};
    return error::make("JSON inválido: se esperaba un objeto");
}

}  // namespace vt
