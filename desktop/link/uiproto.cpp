#include "desktop/link/uiproto.hpp"

#include <cstring>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"

namespace vt {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Appends the valid JSON text `v` without the blanks between tokens, escaping "<", ">", "&",
// U+2028 and U+2029 inside strings. The text must already be known to be valid JSON.
void appendCompact(std::string& out, std::string_view v) {
    bool inString = false;
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        if (!inString) {
            if (isBlank(c)) continue;
            if (c == '"') inString = true;
            out += c;
            continue;
        }
        switch (c) {
            case '\\':
                // An escape is copied whole; the byte after the backslash cannot end the string.
                out += c;
                if (i + 1 < v.size()) out += v[++i];
                break;
            case '"':
                inString = false;
                out += c;
                break;
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default:
                if (c == '\xE2' && i + 2 < v.size() && v[i + 1] == '\x80' &&
                    (v[i + 2] == '\xA8' || v[i + 2] == '\xA9')) {
                    out += v[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                    i += 2;
                } else {
                    out += c;
                }
        }
    }
}

// A cursor over JSON text already known to be valid, for picking members of the top-level
// object by their exact bytes.
struct scanner {
    std::string_view s;
    size_t i = 0;

    void blanks() {
        while (i < s.size() && isBlank(s[i])) ++i;
    }
    // Skips one string starting at its opening quote.
    void string() {
        for (++i; i < s.size() && s[i] != '"'; ++i)
            if (s[i] == '\\') ++i;
        ++i;
    }
    // Skips one value of any kind; returns its bytes.
    std::string_view value() {
        size_t start = i;
        if (s[i] == '"') {
            string();
        } else if (s[i] == '{' || s[i] == '[') {
            int depth = 0;
            do {
                if (s[i] == '"') {
                    string();
                    continue;
                }
                if (s[i] == '{' || s[i] == '[') ++depth;
                if (s[i] == '}' || s[i] == ']') --depth;
                ++i;
            } while (depth > 0 && i < s.size());
        } else {
            while (i < s.size() && !isBlank(s[i]) && s[i] != ',' && s[i] != '}' && s[i] != ']') ++i;
        }
        return s.substr(start, i - start);
    }
};

const error errNotMessage = error::make("la línea no es un mensaje de la ventana");

}  // namespace

result<std::string> uiMessage::json() const {
    std::string out = "{\"op\":";
    appendJSONString(out, Op);
    if (!State.empty()) {
        // The JSON reader takes a NUL byte for the end of its input: refuse one outright, so
        // that nothing after it is ever copied into the line.
        if (State.find('\0') != std::string::npos || !nlohmann::json::accept(State))
            return fail("el estado de la ventana no es JSON válido");
        out += ",\"state\":";
        appendCompact(out, State);
    }
    out += '}';
    // The framing holds whatever the checks above let through.
    if (out.find_first_of("\n\r") != std::string::npos) return fail("el estado de la ventana no es JSON válido");
    return out;
}

result<uiMessage> parseUIMessage(std::string_view line) {
    if (line.find('\0') != std::string_view::npos || !nlohmann::json::accept(line)) return fail(errNotMessage);
    scanner sc{line};
    sc.blanks();
    uiMessage m;
    if (line[sc.i] == 'n') return m;  // null
    if (line[sc.i] != '{') return fail(errNotMessage);
    ++sc.i;
    for (;;) {
        sc.blanks();
        if (line[sc.i] == '}') break;
        if (line[sc.i] == ',') {
            ++sc.i;
            sc.blanks();
        }
        std::string_view rawKey = sc.value();
        sc.blanks();
        ++sc.i;  // ':'
        sc.blanks();
        std::string_view v = sc.value();
        // Keys are compared after decoding, so an escaped spelling of a name still counts.
        auto keyDoc = nlohmann::json::parse(rawKey, nullptr, false);
        if (!keyDoc.is_string()) return fail(errNotMessage);
        const auto& key = keyDoc.get_ref<const std::string&>();
        if (key == "op") {
            if (v == "null") {
                m.Op.clear();
                continue;
            }
            auto op = nlohmann::json::parse(v, nullptr, false);
            if (!op.is_string()) return fail(errNotMessage);
            m.Op = op.get<std::string>();
        } else if (key == "state") {
            m.State = std::string(v);
        }
    }
    return m;
}

result<std::string> commandLine(const windowCmd& c) {
    std::string line = c.json();
    if (line.size() + 1 > uiCommandLineLimit)
        return fail(strf("orden de la página demasiado larga (%zu bytes): se descarta", line.size() + 1));
    return line;
}

lineReader::lineReader(byteSource& src, std::size_t limit, std::size_t initialBuffer, std::function<void()> onOverlong)
    : src_(src),
      limit_(limit ? limit : 1),
      buf_(initialBuffer == 0       ? 1
           : initialBuffer < limit_ ? initialBuffer
                                    : limit_,
           '\0'),
      onOverlong_(std::move(onOverlong)) {}

std::optional<std::string> lineReader::next() {
    for (;;) {
        if (stop_ != stop::none) return std::nullopt;
        // A complete line in the buffer? It fits: the buffer never holds more than limit_
        // bytes, so a line is too long exactly when limit_ bytes hold no LF (below).
        const char* from = buf_.data() + begin_ + scanned_;
        if (const void* lf = std::memchr(from, '\n', end_ - begin_ - scanned_)) {
            size_t at = static_cast<size_t>(static_cast<const char*>(lf) - buf_.data());
            if (skipping_) {
                // The end of an overlong line: what follows it is read as usual.
                skipping_ = false;
                begin_ = at + 1;
                scanned_ = 0;
                continue;
            }
            std::string line(buf_.data() + begin_, at - begin_);
            begin_ = at + 1;
            scanned_ = 0;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        scanned_ = end_ - begin_;
        if (skipping_) {
            // Nothing of an overlong line is kept.
            begin_ = end_ = scanned_ = 0;
        } else if (scanned_ >= limit_) {
            // Already `limit` bytes without a line feed: with it the line would exceed the limit.
            if (!onOverlong_) {
                stop_ = stop::tooLong;
                return std::nullopt;
            }
            onOverlong_();
            skipping_ = true;
            continue;
        }
        if (eof_) {
            if (begin_ == end_) {
                stop_ = stop::end;
                return std::nullopt;
            }
            std::string line(buf_.data() + begin_, end_ - begin_);
            begin_ = end_;
            scanned_ = 0;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        // Make room: move the unread bytes to the front, then grow if still full.
        if (begin_ > 0) {
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (end_ == buf_.size()) {
            size_t grown = buf_.size() * 2;
            buf_.resize(grown < limit_ ? grown : limit_);
        }
        auto n = src_.read(buf_.data() + end_, buf_.size() - end_);
        if (!n) {
            err_ = n.error();
            stop_ = stop::readError;
            return std::nullopt;
        }
        if (*n == 0)
            eof_ = true;
        else
            end_ += *n;
    }
}

lineReader::stop readCommandLines(byteSource& src, const std::function<void(const windowCmd&)>& onCmd,
                                  const std::function<void()>& onShown, const std::function<void()>& onClosed) {
    lineReader r(src, uiCommandLineLimit, uiCommandLineLimit,
                 [] { logf("ventana: línea de la ventana de más de %zu bytes: se descarta", uiCommandLineLimit); });
    while (auto line = r.next()) {
        if (*line == uiShownLine) {
            if (onShown) onShown();
            continue;
        }
        if (*line == uiClosedLine) {
            if (onClosed) onClosed();
            continue;
        }
        auto c = parseWindowCmd(*line);
        if (!c || c->Cmd.empty()) continue;
        onCmd(*c);
    }
    return r.stopped();
}

lineReader::stop runUIInput(byteSource& src, const uiWindowOps& win) {
    lineReader r(src, uiInputLineLimit, uiInputInitialBuffer);
    while (auto line = r.next()) {
        auto m = parseUIMessage(*line);
        if (!m) continue;
        if (m->Op == "show")
            win.show();
        else if (m->Op == "state")
            win.push(m->State);
        else if (m->Op == "quit")
            win.close();
    }
    win.close();
    return r.stopped();
}

}  // namespace vt
