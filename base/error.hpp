#pragma once
// Errors are values. An `error` is either empty (no error) or refers to an immutable
// record with a message and an optional cause. Fixed error values are single shared
// records recognised by identity, also through wrapping (`is`).
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace vt {

class error {
public:
    error() = default;

    // A new error with its own identity.
    [[nodiscard]] static error make(std::string message);
    // A new error whose message is `context` + ": " + cause's message and whose cause is `cause`.
    [[nodiscard]] static error wrap(const std::string& context, const error& cause);
    // A new error whose message is exactly `message` and whose cause is `cause`.
    [[nodiscard]] static error withCause(std::string message, const error& cause);

    explicit operator bool() const noexcept { return static_cast<bool>(d_); }
    [[nodiscard]] const std::string& message() const noexcept;
    [[nodiscard]] error cause() const;
    // True when this error or any error in its cause chain is `target` (same record).
    [[nodiscard]] bool is(const error& target) const noexcept;
    [[nodiscard]] bool sameAs(const error& other) const noexcept { return d_ == other.d_; }

private:
    struct data {
        std::string message;
        std::shared_ptr<const data> cause;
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
