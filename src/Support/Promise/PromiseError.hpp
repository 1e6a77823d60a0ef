#pragma once
// The errors the promise helpers themselves produce.

#include <exception>

namespace Support {

class PromiseError final : public std::exception {
public:
    enum class Code {
        timeout,       // the deadline of timeout() passed before the promise settled
        invalidResult, // for callers that received a value they cannot use
    };

    explicit PromiseError(Code code) noexcept : code_(code) {}

    static PromiseError timeout() noexcept { return PromiseError(Code::timeout); }
    static PromiseError invalidResult() noexcept { return PromiseError(Code::invalidResult); }

    Code code() const noexcept { return code_; }
    const char* what() const noexcept override;

    friend bool operator==(const PromiseError& a, const PromiseError& b) noexcept { return a.code_ == b.code_; }

private:
    Code code_;
};

} // namespace Support
