/*
 * Builds lifetimes over a composite shared with the token, whose destruction disposes it; ended()
 * disposes its own up front.
 */
#include "Support/Reactive/Lifetime.hpp"

namespace Support::Reactive {

std::pair<Lifetime, Lifetime::Token> Lifetime::make()
{
    auto ended = std::make_shared<CompositeDisposable>();
    return {Lifetime(ended), Token(ended)};
}

Lifetime Lifetime::ended()
{
    auto ended = std::make_shared<CompositeDisposable>();
    ended->dispose();
    return Lifetime(ended);
}

} // namespace Support::Reactive
