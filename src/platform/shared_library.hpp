// System libraries opened on first use. Only some commands reach the network or the desktop's
// keyring, and linking libcurl and libsecret directly made every start of the program (even
// `help`) map and relocate the forty-odd libraries they bring with them.
#pragma once

#include <dlfcn.h>

#include <string>

namespace loader::platform {

// An opened library, never closed: the functions bound from it stay valid for the life of
// the process.
class SharedLibrary {
 public:
  // Opens `soname` (the versioned name, looked for where the dynamic linker looks for linked
  // libraries). On failure `error()` says why.
  explicit SharedLibrary(const char* soname) : soname_(soname) {
    handle_ = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char* why = ::dlerror();
      error_ = why != nullptr ? std::string(why) : soname_ + ": cannot be opened";
    }
  }

  // Points `slot` at the function `name`; the first one missing is kept as the error.
  template <class Function>
  void bind(Function*& slot, const char* name) {
    slot = nullptr;
    if (handle_ == nullptr) return;
    if (void* found = ::dlsym(handle_, name))
      slot = reinterpret_cast<Function*>(found);
    else if (error_.empty())
      error_ = soname_ + " has no " + name;
  }

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  std::string soname_;
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace loader::platform
