/*
 * Keeps a control's target, action and slider value behind mutexes and sends the action on the
 * calling thread with none of those locks held.
 */
#include "Platform/UI/Control.hpp"

#include <cmath>
#include <stdexcept>

namespace Platform {

// A pure virtual destructor still needs a body, because derived destructors call it.
Control::~Control() = default;

std::shared_ptr<ActionTarget> Control::target() const
{
    std::lock_guard lock(mutex_);
    return target_.lock();
}

void Control::setTarget(std::weak_ptr<ActionTarget> target)
{
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
}

std::optional<std::string> Control::action() const
{
    std::lock_guard lock(mutex_);
    return action_;
}

void Control::setAction(std::optional<std::string> selector)
{
    std::lock_guard lock(mutex_);
    action_ = std::move(selector);
}

bool Control::sendAction()
{
    std::shared_ptr<ActionTarget> target;
    std::optional<std::string> selector;
    {
        std::lock_guard lock(mutex_);
        // The strong pointer keeps the target alive until its handler returns, even if its owner
        // drops it meanwhile.
        target = target_.lock();
        selector = action_;
    }
    if (!target || !selector) {
        return false;
    }
    // Outside the lock: the target may well change target or action of this control.
    target->handleAction(*selector, *this);
    return true;
}

double Slider::doubleValue() const
{
    std::lock_guard lock(mutex_);
    return value_;
}

void Slider::setDoubleValue(double value)
{
    if (std::isnan(value)) {
        throw std::invalid_argument("Slider.setDoubleValue: the value is not a number");
    }
    std::lock_guard lock(mutex_);
    value_ = value;
}

bool Slider::userMoved(double value)
{
    // The value is stored first, so the handler reads the new one; NaN throws here and no action
    // is sent.
    setDoubleValue(value);
    return sendAction();
}

} // namespace Platform
