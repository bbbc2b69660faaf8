// One owning type for every kind of OS resource (descriptor, handle, module, allocated string,
// reference): each kind is one line that names the value type, how to release it and which value
// means "nothing held".
#pragma once

#include <utility>

namespace corvanta::platform {

template <class T>
constexpr T zero_value() {
    return T{};
}

// Owns one `T` and releases it with `Close` unless it holds `Empty()`. The empty value is a
// function because some kinds have one that is no constant expression (INVALID_HANDLE_VALUE).
// Move-only; a moved-from owner holds the empty value.
//   using Fd = UniqueResource<int, ::close, no_descriptor>;
template <class T, auto Close, T (*Empty)() = &zero_value<T>>
class UniqueResource {
public:
    UniqueResource() = default;
    // Takes over `value`.
    explicit UniqueResource(T value) noexcept : value_(value) {}
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    T get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Empty(); }
    // Releases what is held and hands out the slot, for an out-parameter.
    T* put() noexcept {
        reset();
        return &value_;
    }
    // Gives up ownership without releasing.
    [[nodiscard]] T release() noexcept { return std::exchange(value_, Empty()); }
    // Releases what is held and takes over `value`.
    void reset(T value = Empty()) noexcept {
        const T old = std::exchange(value_, value);
        if (old != Empty()) static_cast<void>(Close(old));
    }

private:
    T value_ = Empty();
};

}  // namespace corvanta::platform
