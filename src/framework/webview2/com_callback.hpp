#pragma once
// A COM handler object that forwards its Invoke to a C++ callable, and a smart pointer that
// holds one reference to a COM object.

#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <utility>

// COM objects are released through their interface, never deleted through it: no interface
// has (or may have) a virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace zelmo::framework::webview2 {

// One reference to a COM object; released when this ends.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  // Takes over a reference the caller already owns.
  static ComRef adopt(Interface* pointer) {
    ComRef ref;
    ref.pointer_ = pointer;
    return ref;
  }
  // Adds a reference of its own.
  static ComRef share(Interface* pointer) {
    if (pointer != nullptr) pointer->AddRef();
    return adopt(pointer);
  }
  ComRef(const ComRef& other) : pointer_(other.pointer_) {
    if (pointer_ != nullptr) pointer_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComRef() { reset(); }
  void reset() {
    if (Interface* old = std::exchange(pointer_, nullptr)) old->Release();
  }
  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For an out parameter: releases what is held, then receives a new reference.
  Interface** receive() {
    reset();
    return &pointer_;
  }

 private:
  Interface* pointer_ = nullptr;
};

// Implements `Handler` (IUnknown plus one Invoke) by calling `Callable` with Invoke's arguments.
template <typename Handler, const GUID& HandlerId, typename Callable, typename... Arguments>
class Callback final : public Handler {
 public:
  explicit Callback(Callable callable) : callable_(std::move(callable)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, HandlerId)) {
      *object = static_cast<Handler*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override { return callable_(arguments...); }

 private:
  ~Callback() = default;
  Callable callable_;
  std::atomic<ULONG> references_{1};
};

// A new handler with one reference, held by the returned ComRef.
template <typename Handler, const GUID& HandlerId, typename... Arguments, typename Callable>
ComRef<Handler> make_callback(Callable callable) {
  return ComRef<Handler>::adopt(new Callback<Handler, HandlerId, Callable, Arguments...>(std::move(callable)));
}

}  // namespace zelmo::framework::webview2

#pragma GCC diagnostic pop
