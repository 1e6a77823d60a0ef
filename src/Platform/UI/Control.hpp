#pragma once
// Stand-ins for the user-interface controls the background code observes: a control sends
// its action (a selector name) to its target when the user acts on it. Tests drive them by
// calling performClick() and userMoved() as the user would.
//
// Controls are owned through std::shared_ptr (observers hold them weakly). The target is
// held weakly, as the platform does. Target and action may be changed from any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Platform {

class Control;

class ActionTarget {
public:
    virtual ~ActionTarget() = default;
    virtual void handleAction(const std::string& selector, Control& sender) = 0;
};

class Control : public std::enable_shared_from_this<Control> {
public:
    virtual ~Control() = 0;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    std::shared_ptr<ActionTarget> target() const;
    void setTarget(std::weak_ptr<ActionTarget> target);
    std::optional<std::string> action() const;
    void setAction(std::optional<std::string> selector);

    // Sends the action to the target; false when either is missing or the target is gone.
    bool sendAction();

protected:
    Control() = default;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<ActionTarget> target_;
    std::optional<std::string> action_;
};

class Button final : public Control {
public:
    // A click: sends the action.
    bool performClick() { return sendAction(); }
};

class Slider final : public Control {
public:
    double doubleValue() const;
    // std::invalid_argument for NaN.
    void setDoubleValue(double value);
    // The user moved the knob: the value changes, then the action is sent.
    bool userMoved(double value);

private:
    mutable std::mutex mutex_;
    double value_ = 0;
};

} // namespace Platform
