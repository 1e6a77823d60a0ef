/*
 * Builds the two forms of a call's result and lets one answer per call through. An Outcome counts
 * as failed exactly when its failure is set. Copies of a Reply share one State, whose flag picks
 * the single answer handed to the sink.
 */
#include "Platform/XPC/Message.hpp"

#include "Platform/XPC/detail/ReplyState.hpp"

#include <stdexcept>
#include <utility>

namespace Platform::XPC {

Outcome Outcome::success(Payload value, std::vector<Endpoint> endpoints)
{
    Outcome outcome;
    outcome.value_ = std::move(value);
    outcome.endpoints_ = std::move(endpoints);
    return outcome;
}

Outcome Outcome::failure(Failure failure)
{
    Outcome outcome;
    outcome.failure_ = std::move(failure);
    return outcome;
}

const Payload& Outcome::value() const
{
    if (failure_) {
        throw XPCError(*failure_);
    }
    return value_;
}

const Failure& Outcome::failure() const
{
    if (!failure_) {
        throw std::logic_error("Outcome::failure() of a successful call");
    }
    return *failure_;
}

Reply::Reply() : state_(std::make_shared<State>(nullptr)) {}

bool Reply::send(Payload result, std::vector<Endpoint> endpoints) const
{
    // The exchange sets the flag and reads its old value in one step, so of two threads answering
    // together just one sees false and goes on.
    if (state_->answered.exchange(true)) {
        return false;
    }
    if (state_->sink) {
        state_->sink(std::nullopt, std::move(result), std::move(endpoints));
    }
    return true;
}

bool Reply::fail(Failure failure) const
{
    if (state_->answered.exchange(true)) {
        return false;
    }
    if (state_->sink) {
        state_->sink(std::move(failure), nullptr, {});
    }
    return true;
}

bool Reply::isAnswered() const noexcept
{
    return state_->answered.load();
}

} // namespace Platform::XPC
