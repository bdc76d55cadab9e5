#pragma once
// The stand-in web runtime's objects: the environment, controllers, views, settings and event
// arguments the host calls, each a small COM object over the host's own declarations.

#include "framework/webview2/webview2_abi.hpp"

#include <windows.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace zelmo::standin {

namespace abi = framework::webview2::abi;

// Reference counting for one interface; the object deletes itself at zero.
template <typename Interface>
class Object : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (!IsEqualIID(id, IID_IUnknown)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<Interface*>(this);
    this->AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  virtual ~Object() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// The folder the host was pointed at: commands come in and events go out there.
struct Channel {
  std::filesystem::path folder;
  void event(const std::string& line) const;
};

// Runs `task` later on the UI thread, from its message loop, the way the real runtime calls back.
void later(std::function<void()> task);

LPWSTR copy_text(const std::wstring& text);
std::string narrow(const std::wstring& text);
std::wstring widen(const std::string& text);

class StandInEnvironment;
// Creates the environment whose views report to `channel`.
abi::ICoreWebView2Environment* make_environment(Channel channel);
// Reads and runs the commands a test left in the channel's folder.
void run_waiting_commands();

}  // namespace zelmo::standin

#pragma GCC diagnostic pop
