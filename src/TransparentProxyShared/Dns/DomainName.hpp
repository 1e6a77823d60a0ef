#pragma once
// The text of a domain name as an immutable value whose copies share one buffer. A decoded
// message repeats the same few names in many records (every pointer to one name yields the
// same text), so sharing keeps a decode to one buffer per distinct name. Copies may be used on
// different threads: the count is atomic.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace TransparentProxyShared {

class DomainName {
public:
    DomainName() noexcept = default;
    DomainName(std::string_view text) : rep_(make(text)) {}          // NOLINT: text converts implicitly
    DomainName(const std::string& text) : rep_(make(text)) {}        // NOLINT
    DomainName(const char* text) : rep_(make(std::string_view(text))) {}  // NOLINT

    DomainName(const DomainName& other) noexcept : rep_(other.rep_) { retain(); }
    DomainName(DomainName&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
    DomainName& operator=(const DomainName& other) noexcept
    {
        DomainName copy(other);
        swap(copy);
        return *this;
    }
    DomainName& operator=(DomainName&& other) noexcept
    {
        DomainName moved(std::move(other));
        swap(moved);
        return *this;
    }
    // Most names dropped are empty (moved from, or handed to a Release): no call for those.
    ~DomainName()
    {
        if (rep_) {
            release();
        }
    }

    // A name of `size` bytes written in place by fill(char*), which must write all of them.
    template <class Fill>
    static DomainName filled(std::size_t size, Fill&& fill)
    {
        DomainName name;
        if (size != 0) {
            name.rep_ = allocate(size);
            fill(name.rep_->text());
        }
        return name;
    }

    void swap(DomainName& other) noexcept { std::swap(rep_, other.rep_); }

    class Batch;
    class Release;

    std::string_view view() const noexcept
    {
        return rep_ ? std::string_view(rep_->text(), rep_->size) : std::string_view();
    }
    operator std::string_view() const noexcept { return view(); }  // NOLINT
    operator std::string() const { return std::string(view()); }   // NOLINT
    std::string str() const { return std::string(view()); }
    const char* data() const noexcept { return rep_ ? rep_->text() : ""; }
    std::size_t size() const noexcept { return rep_ ? rep_->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    // Whether both share one buffer: equal texts, known without comparing them.
    bool sharesTextWith(const DomainName& other) const noexcept { return rep_ != nullptr && rep_ == other.rep_; }

    friend bool operator==(const DomainName& lhs, const DomainName& rhs) noexcept
    {
        return lhs.rep_ == rhs.rep_ || lhs.view() == rhs.view();
    }
    friend bool operator==(const DomainName& lhs, std::string_view rhs) noexcept { return lhs.view() == rhs; }
    friend bool operator==(const DomainName& lhs, const std::string& rhs) noexcept { return lhs.view() == rhs; }
    friend bool operator==(const DomainName& lhs, const char* rhs) noexcept { return lhs.view() == rhs; }
    friend auto operator<=>(const DomainName& lhs, const DomainName& rhs) noexcept { return lhs.view() <=> rhs.view(); }

    friend std::string operator+(const DomainName& lhs, std::string_view rhs)
    {
        std::string out;
        out.reserve(lhs.size() + rhs.size());
        out.append(lhs.view()).append(rhs);
        return out;
    }
    friend std::string operator+(std::string lhs, const DomainName& rhs) { return std::move(lhs.append(rhs.view())); }
    friend std::string operator+(const char* lhs, const DomainName& rhs) { return std::string(lhs) + rhs; }
    friend std::ostream& operator<<(std::ostream& out, const DomainName& name) { return out << name.view(); }

private:
    // Count and length, then the bytes and a terminating zero, in one allocation.
    struct Rep {
        std::atomic<std::uint32_t> references;
        std::uint32_t size;
        char* text() noexcept { return reinterpret_cast<char*>(this + 1); }
        const char* text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    };

    static Rep* allocate(std::size_t size)
    {
        if (size > UINT32_MAX - sizeof(Rep) - 1) {
            throw std::length_error("DomainName: text too long");
        }
        void* memory = ::operator new(sizeof(Rep) + size + 1);
        Rep* rep = ::new (memory) Rep{{1}, static_cast<std::uint32_t>(size)};
        rep->text()[size] = '\0';
        return rep;
    }

    static Rep* make(std::string_view text)
    {
        if (text.empty()) {
            return nullptr;
        }
        Rep* rep = allocate(text.size());
        std::memcpy(rep->text(), text.data(), text.size());
        return rep;
    }

    void retain() const noexcept
    {
        if (rep_) {
            rep_->references.fetch_add(1, std::memory_order_relaxed);
        }
    }

    void release() noexcept
    {
        // A sole owner needs no atomic step: no one else can add a reference.
        if (rep_
            && (rep_->references.load(std::memory_order_acquire) == 1
                || rep_->references.fetch_sub(1, std::memory_order_acq_rel) == 1)) {
            rep_->~Rep();
            ::operator delete(rep_);
        }
        rep_ = nullptr;
    }

    Rep* rep_ = nullptr;
};

// Hands out many copies of one name that no other thread can reach yet (a name being decoded)
// and settles the shared count once, when the batch ends: at most one atomic step per batch
// instead of one per copy, none for a fresh name. Copies stay valid after the batch; ones
// dropped before it ends are counted against a reserve taken up front, so the count never
// reaches zero early.
class DomainName::Batch {
public:
    Batch() noexcept = default;
    explicit Batch(DomainName name) noexcept : rep_(name.rep_)
    {
        name.rep_ = nullptr;
        if (rep_) {
            // A name of one owner (a fresh one) has no copies elsewhere, and its batch hands out
            // none to other threads before it ends: its count needs no atomic step until then.
            sole_ = rep_->references.load(std::memory_order_acquire) == 1;
            if (sole_) {
                rep_->references.store(1 + reserve, std::memory_order_relaxed);
            } else {
                rep_->references.fetch_add(reserve, std::memory_order_relaxed);
            }
        }
    }
    Batch(Batch&& other) noexcept : rep_(other.rep_), handed_(other.handed_), sole_(other.sole_)
    {
        other.rep_ = nullptr;
    }
    Batch& operator=(Batch&& other) noexcept
    {
        if (this != &other) {
            settle();
            rep_ = std::exchange(other.rep_, nullptr);
            handed_ = other.handed_;
            sole_ = other.sole_;
        }
        return *this;
    }
    ~Batch() { settle(); }

    bool empty() const noexcept { return rep_ == nullptr; }

    DomainName copy() noexcept
    {
        DomainName name;
        name.rep_ = rep_;
        if (rep_ && handed_ < reserve) {
            ++handed_;
        } else {
            name.retain();
        }
        return name;
    }

private:
    static constexpr std::uint32_t reserve = 1u << 30;

    void settle() noexcept
    {
        if (rep_) {
            // Gives back the reserve not handed out, and the batch's own reference.
            const std::uint32_t unused = reserve - handed_ + 1;
            std::uint32_t before;
            if (sole_) {
                before = rep_->references.load(std::memory_order_relaxed);
                rep_->references.store(before - unused, std::memory_order_relaxed);
            } else {
                before = rep_->references.fetch_sub(unused, std::memory_order_acq_rel);
            }
            if (before == unused) {
                rep_->~Rep();
                ::operator delete(rep_);
            }
            rep_ = nullptr;
            handed_ = 0;
            sole_ = false;
        }
    }

    Rep* rep_ = nullptr;
    std::uint32_t handed_ = 0;
    bool sole_ = false;
};

} // namespace TransparentProxyShared

template <>
struct std::hash<TransparentProxyShared::DomainName> {
    // The hash of the text, as std::hash<std::string> gives it.
    std::size_t operator()(const TransparentProxyShared::DomainName& name) const noexcept
    {
        return std::hash<std::string_view>{}(name.view());
    }
};

namespace TransparentProxyShared {

// Drops many names at once: runs of names that share one buffer give up their references in
// one atomic step. The names are left empty.
class DomainName::Release {
public:
    Release() noexcept = default;
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    ~Release() { flush(); }

    void add(DomainName& name) noexcept
    {
        if (name.rep_ == nullptr) {
            return;
        }
        if (name.rep_ != rep_) {
            flush();
            rep_ = name.rep_;
        }
        ++count_;
        name.rep_ = nullptr;
    }

private:
    void flush() noexcept
    {
        // Holding every reference, no other thread can take one: no atomic step needed.
        if (rep_
            && (rep_->references.load(std::memory_order_acquire) == count_
                || rep_->references.fetch_sub(count_, std::memory_order_acq_rel) == count_)) {
            rep_->~Rep();
            ::operator delete(rep_);
        }
        rep_ = nullptr;
        count_ = 0;
    }

    Rep* rep_ = nullptr;
    std::uint32_t count_ = 0;
};

} // namespace TransparentProxyShared
