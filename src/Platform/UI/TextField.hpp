#pragma once
// An editable text field. A user edit changes the text and tells the delegate; setting the
// text from code does not. The delegate is held weakly, as the platform does.

#include "Platform/UI/Control.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace Platform {

class TextField;

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual void controlTextDidChange(TextField& field) = 0;
};

class TextField final : public Control {
public:
    std::string stringValue() const;
    void setStringValue(std::string text);

    // The user typed: the text becomes `text`, then the delegate (if alive) hears of it.
    void userEdited(std::string text);

    std::shared_ptr<TextFieldDelegate> delegate() const;
    void setDelegate(std::weak_ptr<TextFieldDelegate> delegate);

private:
    mutable std::mutex mutex_;
    std::string stringValue_;
    std::weak_ptr<TextFieldDelegate> delegate_;
};

} // namespace Platform
