// COM on the WebView2 backend: an owning pointer for COM interfaces, and callback objects built
// from lambdas for the SDK's completion and event handler interfaces.
#pragma once

#include "platform/win_handle.hpp"

#include <objbase.h>

#include <atomic>
#include <functional>
#include <utility>

namespace corvanta::shell::wv2 {

// Owns one reference. Empty is null; put() hands out the slot for an out-parameter.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes over a reference the caller already holds.
    static ComPtr adopt(T* raw) {
        ComPtr p;
        p.ptr_ = raw;
        return p;
    }
    // Adds a reference of its own (for pointers the SDK lends to a callback).
    static ComPtr share(T* raw) {
        if (raw) raw->AddRef();
        return adopt(raw);
    }
    ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
        if (ptr_) ptr_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~ComPtr() { reset(); }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    T** put() {
        reset();
        return &ptr_;
    }
    void reset() {
        if (auto* old = std::exchange(ptr_, nullptr)) old->Release();
    }

private:
    T* ptr_ = nullptr;
};

// A COM object implementing one handler interface (`Invoke(Args...)`) with a function. The SDK
// holds it for as long as the event or operation needs it; the last Release() deletes it.
template <class Interface, const IID& Iid, class... Args>
class Handler final : public Interface {
public:
    using Function = std::function<HRESULT(Args...)>;
    explicit Handler(Function function) : function_(std::move(function)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    // Exceptions must not unwind into the runtime's caller: one that escapes becomes a failure code.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        try {
            return function_ ? function_(args...) : S_OK;
        } catch (...) {
            return E_UNEXPECTED;
        }
    }

private:
    ~Handler() = default;
    std::atomic<ULONG> references_{1};
    Function function_;
};

template <class Interface, const IID& Iid, class... Args>
ComPtr<Interface> make_handler(typename Handler<Interface, Iid, Args...>::Function function) {
    return ComPtr<Interface>::adopt(new Handler<Interface, Iid, Args...>(std::move(function)));
}

}  // namespace corvanta::shell::wv2
