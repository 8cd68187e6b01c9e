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

// A table of functions bound from one library. LIST(X, P) names each function as X(P, name);
// the slot `name` is bound to the symbol P##name, so a library whose functions share a prefix
// (P = curl_) keeps short slot names, and P is left empty otherwise.
#define LOADER_LIBRARY_SLOT(prefix, name) decltype(&::prefix##name) name = nullptr;
#define LOADER_LIBRARY_BIND(prefix, name) library.bind(name, #prefix #name);
#define LOADER_FUNCTION_TABLE(Type, LIST, prefix)                                                   \
  struct Type {                                                                                     \
    LIST(LOADER_LIBRARY_SLOT, prefix)                                                               \
    std::string error; /* empty once every function is bound */                                     \
    void bind_all(::loader::platform::SharedLibrary& library) { LIST(LOADER_LIBRARY_BIND, prefix) } \
  }

// Opens `soname` and binds every function of the table; the table's error says what failed.
template <class Table>
Table load_function_table(const char* soname) {
  Table table;
  SharedLibrary library(soname);
  table.bind_all(library);
  table.error = library.error();
  return table;
}

}  // namespace loader::platform
