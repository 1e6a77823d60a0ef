/*
 * Pins down how controls pass user input on to the objects that listen to them. A click or slider
 * move sends an action string to a target, and a text field reports edits to a delegate; both
 * listeners are held weakly, so a test keeps them alive through its own shared pointer. The
 * recording listeners below store what they receive, which lets the tests compare order, content
 * and sender.
 */
#include "Platform/UI/Control.hpp"
#include "Platform/UI/TextField.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Platform;

namespace {

struct RecordingTarget final : ActionTarget {
    std::vector<std::pair<std::string, Control*>> received;
    void handleAction(const std::string& selector, Control& sender) override { received.emplace_back(selector, &sender); }
};

struct RecordingDelegate final : TextFieldDelegate {
    std::vector<std::string> texts;
    void controlTextDidChange(TextField& field) override { texts.push_back(field.stringValue()); }
};

} // namespace

TEST(Control, SendsItsActionOnlyToALiveTargetWithAnActionSet)
{
    struct Case {
        const char* name;
        bool setTarget;
        bool keepTarget;
        std::optional<std::string> action;
        bool delivered;
    };
    // Delivery needs three things together: a target was set, it is still alive, and an action is
    // present. Each failing row takes away one of them.
    const std::vector<Case> cases = {
        {"target and action", true, true, "handleAction:", true},
        {"no action", true, true, std::nullopt, false},
        {"no target", false, true, "handleAction:", false},
        {"target released: held weakly", true, false, "handleAction:", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto button = std::make_shared<Button>();
        auto target = std::make_shared<RecordingTarget>();
        if (c.setTarget) {
            button->setTarget(target);
        }
        button->setAction(c.action);
        // Drops the sole owning reference, so the button's weak one has expired by the time of the
        // click.
        if (!c.keepTarget) {
            target.reset();
        }
        EXPECT_EQ(button->performClick(), c.delivered);
        // With the target released there is nothing to inspect, and performClick()'s return value
        // is the whole check.
        if (target) {
            ASSERT_EQ(target->received.size(), c.delivered ? 1u : 0u);
        }
        if (c.delivered) {
            EXPECT_EQ(target->received.front(), std::make_pair(std::string("handleAction:"), static_cast<Control*>(button.get())));
        }
    }
}

TEST(Control, SliderMoveUpdatesTheValueBeforeSendingAndRejectsNaN)
{
    auto slider = std::make_shared<Slider>();
    struct ValueTarget final : ActionTarget {
        // Starts outside the values the test moves to, so a missed action cannot pass for a
        // delivered one.
        double seen = -1;
        // Reads the value back from the sender during the action; seeing 0.75 here proves the
        // slider stored it before sending.
        void handleAction(const std::string&, Control& sender) override { seen = static_cast<Slider&>(sender).doubleValue(); }
    };
    auto target = std::make_shared<ValueTarget>();
    slider->setTarget(target);
    slider->setAction("moved:");
    EXPECT_TRUE(slider->userMoved(0.75));
    EXPECT_EQ(target->seen, 0.75);
    EXPECT_THROW(slider->userMoved(std::nan("")), std::invalid_argument);
    // The rejected NaN must leave the earlier value in place.
    EXPECT_EQ(slider->doubleValue(), 0.75);
}

TEST(TextField, UserEditsReachTheDelegateProgrammaticChangesDoNot)
{
    auto field = std::make_shared<TextField>();
    auto delegate = std::make_shared<RecordingDelegate>();
    field->setDelegate(delegate);
    // The delegate is already set here, so the absence of this text from its list shows that
    // setting from code does not notify.
    field->setStringValue("from code");
    field->userEdited("typed");
    field->userEdited("typed more");
    EXPECT_EQ(delegate->texts, (std::vector<std::string>{"typed", "typed more"}));

    delegate.reset(); // held weakly: the field neither keeps nor calls it
    EXPECT_EQ(field->delegate(), nullptr);
    field->userEdited("after");
    EXPECT_EQ(field->stringValue(), "after");
}
