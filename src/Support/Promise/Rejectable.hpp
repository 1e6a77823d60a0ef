#pragma once
// The fail-only view of a promise resolver. Resolvers are held by shared_ptr, so a component
// that only needs to fail a promise (a connection's error handler, say) can keep a
// std::weak_ptr<Rejectable> and leave the promise's lifetime to its owner.

#include <exception>

namespace Support {

class Rejectable {
public:
    virtual ~Rejectable() = default;
    Rejectable(const Rejectable&) = delete;
    Rejectable& operator=(const Rejectable&) = delete;

    // Fails the promise with `error`. False, and nothing changes, when the promise had already
    // settled. std::invalid_argument for a null error.
    virtual bool reject(std::exception_ptr error) = 0;

protected:
    Rejectable() = default;
};

} // namespace Support
