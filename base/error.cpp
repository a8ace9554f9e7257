#include "base/error.hpp"

namespace vt {

const error errCanceled = error::make("operación cancelada");

error error::make(std::string message, errorKind kind) {
    return error(std::make_shared<const data>(data{std::move(message), nullptr, kind}));
}

error error::wrap(const std::string& context, const error& cause) {
    return withCause(context + ": " + cause.message(), cause);
}

error error::withCause(std::string message, const error& cause, errorKind kind) {
    return error(std::make_shared<const data>(data{std::move(message), cause.d_, kind}));
}

const std::string& error::message() const noexcept {
    static const std::string none;
    return d_ ? d_->message : none;
}

error error::cause() const { return d_ ? error(d_->cause) : error(); }

errorKind error::kind() const noexcept {
    if (!d_) return errorKind::none;
    for (const data* p = d_.get(); p; p = p->cause.get())
        if (p->kind != errorKind::other) return p->kind;
    return errorKind::other;
}

bool error::is(const error& target) const noexcept {
    // An empty target matches only an empty error; the loop below never compares against null.
    if (!target.d_) return !d_;
    for (const data* p = d_.get(); p; p = p->cause.get())
        if (p == target.d_.get()) return true;
    return false;
}

}  // namespace vt
