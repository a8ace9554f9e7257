#pragma once
// The line protocol between the main process and the window process: one compact JSON object
// per line, UTF-8, each followed by a single LF. The main process writes `uiMessage` lines to
// the window process's standard input; the window process writes `windowCmd` lines (page
// contract) to its standard output. Portable; no Win32.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "desktop/page_contract.hpp"

namespace vt {

// Longest line the window process accepts on its input, line feed included, and the size its
// line buffer starts at.
inline constexpr std::size_t uiInputLineLimit = 1 << 20;
inline constexpr std::size_t uiInputInitialBuffer = 64 << 10;
// Longest line the main process accepts from a window process, line feed included.
inline constexpr std::size_t uiCommandLineLimit = 64 << 10;

// One line from the main process to the window process.
struct uiMessage {
    std::string Op;     // "show", "state" or "quit"
    std::string State;  // JSON text of the viewState; omitted from the line when empty

    // The line without its LF: {"op":…} or {"op":…,"state":<State>}. State is embedded as
    // the JSON value it holds, compacted (so it can never break the framing) and with "<",
    // ">", "&", U+2028 and U+2029 inside its strings written as \u escapes. State text that
    // is not exactly one valid JSON value (a NUL byte anywhere included) is an error. Any
    // value round-trips through parseUIMessage, null included: State "null" is written as
    // "state":null and read back as "null"; only an empty State means no state.
    [[nodiscard]] result<std::string> json() const;
};

// Decodes a line from the main process. It must be a JSON object (or null, an empty
// message) without a NUL byte, whose "op", when present and not null, is a string;
// "state", when present, is kept as the exact bytes of its value ("null" for null). Unknown
// members are ignored; a repeated member counts with its last value.
[[nodiscard]] result<uiMessage> parseUIMessage(std::string_view line);

// The lines the window process writes for the link itself rather than for the bridge. Page
// commands never have "op". uiShownLine: the window honoured a show line (it was there to be
// shown). uiClosedLine: the player closed the window (its close button, Alt+F4, the taskbar),
// as opposed to the window closing because the main process told it to or went away.
inline constexpr std::string_view uiShownLine = R"({"op":"shown"})";
inline constexpr std::string_view uiClosedLine = R"({"op":"closed"})";

// The line a window process writes for a page command, without its LF; an error when the
// line would not fit the main process's limit (the command is then dropped, not cut).
[[nodiscard]] result<std::string> commandLine(const windowCmd& c);

// Where a line reader gets its bytes. `read` fills up to `n` bytes of `buf` and returns the
// count, 0 at the end of the stream, or an error.
class byteSource {
public:
    virtual ~byteSource() = default;
    [[nodiscard]] virtual result<std::size_t> read(char* buf, std::size_t n) = 0;
};

// Splits a byte stream into lines at LF and drops a CR that ends a line; a last line without
// LF at the end of the stream still counts. A line whose bytes, LF included, would exceed
// `limit` ends the reader, unless `onOverlong` is given: the line is then skipped up to its
// next LF (or the end of the stream), `onOverlong` runs once for it as soon as it is seen,
// and reading goes on. The end of the stream and a read error end the reader too. The buffer
// starts at `initialBuffer` bytes and doubles up to `limit` as lines need it, never past it.
// One thread at a time.
class lineReader {
public:
    enum class stop { none, end, readError, tooLong };

    lineReader(byteSource& src, std::size_t limit, std::size_t initialBuffer, std::function<void()> onOverlong = {});

    // The next line, or nothing once the reader has stopped (see `stopped`).
    [[nodiscard]] std::optional<std::string> next();
    [[nodiscard]] stop stopped() const noexcept { return stop_; }
    [[nodiscard]] const error& readErr() const noexcept { return err_; }

private:
    byteSource& src_;
    std::size_t limit_;
    std::string buf_;          // capacity grows up to limit_; [begin_, end_) holds unread bytes
    std::size_t begin_ = 0;    // first unread byte
    std::size_t end_ = 0;      // one past the last byte read
    std::size_t scanned_ = 0;  // bytes after begin_ already known to hold no LF
    std::function<void()> onOverlong_;
    bool skipping_ = false;  // inside an overlong line: drop bytes up to its LF
    bool eof_ = false;
    stop stop_ = stop::none;
    error err_;
};

// The main process's reader of one window process's output: every valid command whose "cmd"
// is not empty goes to `onCmd`, in order, on the calling thread; uiShownLine goes to
// `onShown` and uiClosedLine to `onClosed` (each when given); other lines are skipped. A line over the 64 KiB limit is
// skipped up to its LF with one log line. Returns at the end of the stream or a read error.
lineReader::stop readCommandLines(byteSource& src, const std::function<void(const windowCmd&)>& onCmd,
                                  const std::function<void()>& onShown = {},
                                  const std::function<void()>& onClosed = {});

// What the window process's input task drives.
struct uiWindowOps {
    std::function<void()> show;
    std::function<void(const std::string& stateJSON)> push;
    std::function<void()> close;
};

// The window process's input task: reads lines of at most 1 MiB, skips those that are not a
// valid uiMessage and acts on "show", "state" (push of the state text exactly as received)
// and "quit" (close, then keep reading); other ops are ignored. When the reader stops it
// calls `close` once more and returns.
lineReader::stop runUIInput(byteSource& src, const uiWindowOps& win);

}  // namespace vt
