/*
 * Stores an edit and takes a strong pointer to the delegate under one lock, then calls the
 * delegate after releasing it, so the callback can read or set the text without deadlock.
 */
#include "Platform/UI/TextField.hpp"

namespace Platform {

std::string TextField::stringValue() const
{
    std::lock_guard lock(mutex_);
    return stringValue_;
}

void TextField::setStringValue(std::string text)
{
    std::lock_guard lock(mutex_);
    stringValue_ = std::move(text);
}

void TextField::userEdited(std::string text)
{
    // Holding the strong pointer keeps the delegate alive through the callback.
    std::shared_ptr<TextFieldDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        stringValue_ = std::move(text);
        delegate = delegate_.lock();
    }
    if (delegate) {
        delegate->controlTextDidChange(*this);
    }
}

std::shared_ptr<TextFieldDelegate> TextField::delegate() const
{
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void TextField::setDelegate(std::weak_ptr<TextFieldDelegate> delegate)
{
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

} // namespace Platform
