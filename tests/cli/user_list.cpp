// Linked into a copy of the program whose password database does not list its users as the
// system's does: USER_LIST=empty ends every listing at once (a directory service that does not
// enumerate, its default), USER_LIST=fail makes it fail (EIO). Lookups by id and by name, and the
// listing without USER_LIST, are the system's.
#include <dlfcn.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern "C" int getpwent_r(struct passwd* entry, char* buffer, size_t size, struct passwd** result) {
  const char* how = std::getenv("USER_LIST");
  if (how != nullptr && (std::string_view(how) == "empty" || std::string_view(how) == "fail")) {
    *result = nullptr;
    return std::string_view(how) == "empty" ? ENOENT : EIO;
  }
  using Real = int (*)(struct passwd*, char*, size_t, struct passwd**);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getpwent_r"));
  return real != nullptr ? real(entry, buffer, size, result) : ENOENT;
}
