#pragma once
// Errors are values. An `error` is either empty (no error) or refers to an immutable
// record with a message, an optional cause and a kind. Fixed error values are single shared
// records recognised by identity, also through wrapping (`is`).
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace vt {

// What kind of failure an error is, in the terms a player can act on. The kind is set where
// the failure is known (the transport's system code, the answer's HTTP status, the decoder)
// and travels with the error, also through wrapping; it is never read from the text.
enum class errorKind : int {
    none,         // no error, or a cancellation
    network,      // no network, or the server's name does not resolve
    unreachable,  // no answer: connection refused or cut, time-outs
    secure,       // the secure connection failed: certificates, TLS
    server,       // the service answered with an error (5xx, other statuses) or unreadably
    outdated,     // the service no longer takes this version (426)
    other,        // anything else (a local failure); also "not set" on a record
};

class error {
public:
    error() = default;

    // A new error with its own identity, of kind `kind`.
    [[nodiscard]] static error make(std::string message, errorKind kind = errorKind::other);
    // A new error whose message is `context` + ": " + cause's message and whose cause is `cause`.
    [[nodiscard]] static error wrap(const std::string& context, const error& cause);
    // A new error whose message is exactly `message` and whose cause is `cause`; of kind `kind`,
    // or, left at other, of the cause's kind.
    [[nodiscard]] static error withCause(std::string message, const error& cause, errorKind kind = errorKind::other);

    explicit operator bool() const noexcept { return static_cast<bool>(d_); }
    [[nodiscard]] const std::string& message() const noexcept;
    [[nodiscard]] error cause() const;
    // The kind set on this error or, when it has none, on the nearest error of its cause chain
    // that has one; other when none has; none for no error.
    [[nodiscard]] errorKind kind() const noexcept;
    // True when this error or any error in its cause chain is `target` (same record).
    [[nodiscard]] bool is(const error& target) const noexcept;
    [[nodiscard]] bool sameAs(const error& other) const noexcept { return d_ == other.d_; }

private:
    struct data {
        std::string message;
        std::shared_ptr<const data> cause;
        errorKind kind = errorKind::other;
    };
    explicit error(std::shared_ptr<const data> d) : d_(std::move(d)) {}
    std::shared_ptr<const data> d_;
};

template <class T>
using result = std::expected<T, error>;

// Shorthand for returning an error from a function that returns result<T>.
[[nodiscard]] inline std::unexpected<error> fail(error e) { return std::unexpected<error>(std::move(e)); }
[[nodiscard]] inline std::unexpected<error> fail(std::string message) {
    return std::unexpected<error>(error::make(std::move(message)));
}

// The error of a cancelled wait or request.
extern const error errCanceled;

}  // namespace vt
