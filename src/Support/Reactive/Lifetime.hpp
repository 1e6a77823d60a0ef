#pragma once
// A Lifetime tells when its owner has gone: the owner keeps the Token and the lifetime ends
// when the token is destroyed. Work tied to a lifetime (`lifetime += disposable`) is disposed
// when it ends, so an observation ends with the object that made it.

#include "Support/Reactive/Disposable.hpp"

#include <functional>
#include <memory>
#include <utility>

namespace Support::Reactive {

class Lifetime {
public:
    // Ends its lifetime when destroyed. Move-only.
    class Token {
    public:
        Token(Token&&) noexcept = default;
        Token& operator=(Token&& other) noexcept
        {
            if (this != &other) {
                end();
                ended_ = std::move(other.ended_);
            }
            return *this;
        }
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;
        ~Token() { end(); }

    private:
        friend class Lifetime;
        explicit Token(std::shared_ptr<CompositeDisposable> ended) : ended_(std::move(ended)) {}
        void end()
        {
            if (auto ended = std::move(ended_)) {
                ended->dispose();
            }
        }
        std::shared_ptr<CompositeDisposable> ended_;
    };

    static std::pair<Lifetime, Token> make();
    // A lifetime that has already ended.
    static Lifetime ended();
    // The lifetime that ends when `ended` is disposed (used by streams for their own lifetime).
    static Lifetime of(std::shared_ptr<CompositeDisposable> ended) { return Lifetime(std::move(ended)); }

    bool hasEnded() const { return ended_->isDisposed(); }
    // Runs `action` when the lifetime ends, at once when it has ended already. The returned
    // disposable cancels the request.
    DisposablePtr observeEnded(std::function<void()> action) const { return ended_->add(std::move(action)); }
    // Disposes `disposable` when the lifetime ends (at once when it has ended already).
    const Lifetime& operator+=(DisposablePtr disposable) const
    {
        ended_->add(std::move(disposable));
        return *this;
    }

private:
    explicit Lifetime(std::shared_ptr<CompositeDisposable> ended) : ended_(std::move(ended)) {}
    std::shared_ptr<CompositeDisposable> ended_;
};

} // namespace Support::Reactive
