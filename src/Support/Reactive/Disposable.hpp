#pragma once
// Disposables end a piece of work (an observation, a started producer) exactly once.
// All of them are thread-safe; dispose() may be called any number of times from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace Support::Reactive {

class Disposable {
public:
    virtual ~Disposable() = default;
    virtual void dispose() = 0;
    virtual bool isDisposed() const = 0;
};

using DisposablePtr = std::shared_ptr<Disposable>;

// Runs its action on the first dispose().
class AnyDisposable final : public Disposable {
public:
    explicit AnyDisposable(std::function<void()> action = {}) : action_(std::move(action)) {}
    static DisposablePtr make(std::function<void()> action = {})
    {
        return std::make_shared<AnyDisposable>(std::move(action));
    }
    void dispose() override;
    bool isDisposed() const override;

private:
    mutable std::mutex mutex_;
    bool disposed_ = false;
    std::function<void()> action_;
};

// Disposes everything added to it, in the order added. Something added after the
// composite was disposed is disposed at once. Create it with std::make_shared so that the
// handles returned by add() can remove entries.
class CompositeDisposable final : public Disposable, public std::enable_shared_from_this<CompositeDisposable> {
public:
    // Returns a handle whose dispose() removes the entry without disposing it.
    DisposablePtr add(DisposablePtr disposable);
    DisposablePtr add(std::function<void()> action) { return add(AnyDisposable::make(std::move(action))); }
    CompositeDisposable& operator+=(DisposablePtr disposable)
    {
        add(std::move(disposable));
        return *this;
    }
    void dispose() override;
    bool isDisposed() const override;

private:
    void remove(std::uint64_t key);

    mutable std::mutex mutex_;
    bool disposed_ = false;
    std::uint64_t nextKey_ = 0;
    std::map<std::uint64_t, DisposablePtr> entries_;
};

// Holds one inner disposable; setting a new one disposes the previous one. After dispose(),
// an inner set later is disposed at once.
class SerialDisposable final : public Disposable {
public:
    void setInner(DisposablePtr inner);
    DisposablePtr inner() const;
    void dispose() override;
    bool isDisposed() const override;

private:
    mutable std::mutex mutex_;
    bool disposed_ = false;
    DisposablePtr inner_;
};

// Owns a disposable and disposes it when it goes out of scope (move-only).
class ScopedDisposable {
public:
    ScopedDisposable() = default;
    explicit ScopedDisposable(DisposablePtr inner) : inner_(std::move(inner)) {}
    ScopedDisposable(ScopedDisposable&& other) noexcept = default;
    ScopedDisposable& operator=(ScopedDisposable&& other) noexcept
    {
        if (this != &other) {
            dispose();
            inner_ = std::move(other.inner_);
        }
        return *this;
    }
    ScopedDisposable(const ScopedDisposable&) = delete;
    ScopedDisposable& operator=(const ScopedDisposable&) = delete;
    ~ScopedDisposable() { dispose(); }

    void dispose()
    {
        if (auto inner = std::move(inner_)) {
            inner->dispose();
        }
    }
    const DisposablePtr& get() const noexcept { return inner_; }

private:
    DisposablePtr inner_;
};

} // namespace Support::Reactive
