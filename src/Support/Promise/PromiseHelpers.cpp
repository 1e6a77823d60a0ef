#include "Support/Promise/PromiseHelpers.hpp"

#include <mutex>
#include <stdexcept>

namespace Support {

namespace {

using Platform::KeyValueChange;
using Platform::KeyValueObservable;
using Platform::Notification;
using Platform::NotificationCenter;

template <typename Remove>
Guarantee<Notification> observeOnceOn(NotificationCenter& center, const Platform::NotificationName& name,
                                      const std::shared_ptr<void>& object, Remove remove)
{
    auto [guarantee, fulfill] = Guarantee<Notification>::pending();
    // No queue: the block runs on the posting thread, so the first post settles the guarantee
    // before that post returns.
    const auto token = center.addObserver(name, object, std::nullopt,
                                          [fulfill = std::move(fulfill)](const Notification& n) { fulfill(n); });
    guarantee.done(PromiseConfiguration::defaultReturnQueue(), std::nullopt,
                   [remove = std::move(remove), token](const Notification&) { remove(token); });
    return guarantee;
}

// Waits for the first change of one key path. It owns itself from before it registers
// until that change (nothing else holds it), then unregisters and lets itself go.
class KVOProxy final {
public:
    using Fulfill = Guarantee<std::optional<std::any>>::Fulfill;

    static void start(KeyValueObservable& object, const std::string& keyPath, Fulfill fulfill)
    {
        auto proxy = std::make_shared<KVOProxy>(keyPath, std::move(fulfill));
        // Owned before it registers: a change reported on another thread while addObserver()
        // runs may end the observation at once, and must find something to release.
        proxy->retainCycle_ = proxy;
        std::weak_ptr<KVOProxy> weak = proxy;
        KeyValueObservable* observed = &object;
        const auto token = object.addObserver(keyPath, Platform::KeyValueObservingOptions::newValue,
                                              [weak, observed](const KeyValueChange& change) {
                                                  // The object calls this while alive, so
                                                  // `observed` is valid here.
                                                  if (auto p = weak.lock()) {
                                                      p->changed(*observed, change);
                                                  }
                                              });
        bool finished = false;
        {
            std::lock_guard lock(proxy->mutex_);
            proxy->token_ = token;
            finished = proxy->fired_;
        }
        if (finished) {
            object.removeObserver(token);
        }
    }

    KVOProxy(std::string keyPath, Fulfill fulfill) : keyPath_(std::move(keyPath)), fulfill_(std::move(fulfill)) {}

private:
    void changed(KeyValueObservable& object, const KeyValueChange& change)
    {
        // Only a completed change of our key path counts.
        if (change.isPrior || change.keyPath != keyPath_) {
            return;
        }
        std::optional<Platform::ObservationToken> token;
        std::shared_ptr<KVOProxy> self;
        {
            std::lock_guard lock(mutex_);
            if (fired_) {
                return;
            }
            fired_ = true;
            token = token_;
            self = std::move(retainCycle_); // released when this returns
        }
        fulfill_(change.newValue);
        if (token) {
            object.removeObserver(*token);
        }
    }

    const std::string keyPath_;
    const Fulfill fulfill_;
    std::mutex mutex_;
    std::shared_ptr<KVOProxy> retainCycle_;        // guarded by mutex_
    std::optional<Platform::ObservationToken> token_; // guarded by mutex_
    bool fired_ = false;                           // guarded by mutex_
};

} // namespace

Guarantee<Notification> observeOnce(const std::shared_ptr<NotificationCenter>& center,
                                    const Platform::NotificationName& name, const std::shared_ptr<void>& object)
{
    if (!center) {
        throw std::invalid_argument("observeOnce: no notification centre for '" + name.rawValue() + "'");
    }
    return observeOnceOn(*center, name, object,
                         [weak = std::weak_ptr<NotificationCenter>(center)](const NotificationCenter::ObserverToken& t) {
                             if (auto c = weak.lock()) {
                                 c->removeObserver(t);
                             }
                         });
}

Guarantee<Notification> observeOnce(NotificationCenter& center, const Platform::NotificationName& name,
                                    const std::shared_ptr<void>& object)
{
    return observeOnceOn(center, name, object,
                         [c = &center](const NotificationCenter::ObserverToken& t) { c->removeObserver(t); });
}

Guarantee<std::optional<std::any>> observe(KeyValueObservable& object, const std::string& keyPath)
{
    auto [guarantee, fulfill] = Guarantee<std::optional<std::any>>::pending();
    KVOProxy::start(object, keyPath, std::move(fulfill));
    return guarantee;
}

} // namespace Support
