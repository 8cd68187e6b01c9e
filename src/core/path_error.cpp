#include "core/path_error.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <mutex>
#include <vector>

namespace loader::core {

namespace {
enum class InTheWay { File = 1, LinkToMissing, LinkToFile, LinkToOther, LinkToFolder, Other, ForeignLink };

class InTheWayCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "in the way"; }
  std::string message(int value) const override {
    switch (static_cast<InTheWay>(value)) {
      case InTheWay::File:
        return "a file stands there";
      case InTheWay::LinkToMissing:
        return "a link to a missing folder stands there";
      case InTheWay::LinkToFile:
        return "a link to a file stands there";
      case InTheWay::LinkToOther:
        return "a link to something that is not a folder stands there";
      case InTheWay::LinkToFolder:
        return "a link to a folder stands there";
      case InTheWay::ForeignLink:
        return "a link another user made stands there";
      case InTheWay::Other:
        break;
    }
    return "something that is not a folder stands there";
  }
};

std::error_code in_the_way(InTheWay what) {
  static const InTheWayCategory category;
  return {static_cast<int>(what), category};
}
}  // namespace

std::optional<std::error_code> what_stands_there(const std::filesystem::path& path, LinkedFolders linked) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto entry = fs::symlink_status(path, ec);
  if (ec || !fs::exists(entry) || fs::is_directory(entry)) return std::nullopt;
  if (fs::is_regular_file(entry)) return in_the_way(InTheWay::File);
  if (!fs::is_symlink(entry)) return in_the_way(InTheWay::Other);
  const auto target = fs::status(path, ec);
  if (fs::is_directory(target))
    return linked == LinkedFolders::Accept ? std::nullopt : std::optional(in_the_way(InTheWay::LinkToFolder));
  if (!fs::exists(target)) return in_the_way(InTheWay::LinkToMissing);
  return in_the_way(fs::is_regular_file(target) ? InTheWay::LinkToFile : InTheWay::LinkToOther);
}

std::optional<std::error_code> foreign_link(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid == ::geteuid())
    return std::nullopt;
  return in_the_way(InTheWay::ForeignLink);
}

PathError folder_error(const std::filesystem::path& folder, std::error_code ec) {
  for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
    if (auto in_the_way = what_stands_there(at)) return PathError{*in_the_way, at, "create the folder"};
    if (at == at.parent_path()) break;
  }
  return PathError{ec, folder, "create the folder"};
}

namespace {
class SaidCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "said"; }
  std::string message(int value) const override {
    std::lock_guard lock(mutex_);
    return value >= 0 && static_cast<std::size_t>(value) < texts_.size() ? texts_[value] : std::string();
  }
  int number_of(std::string text) const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < texts_.size(); ++i)
      if (texts_[i] == text) return static_cast<int>(i);
    texts_.push_back(std::move(text));
    return static_cast<int>(texts_.size() - 1);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> texts_;
};
}  // namespace

std::error_code said_error(std::string text) {
  static const SaidCategory category;
  return {category.number_of(std::move(text)), category};
}

std::string PathError::message() const {
  return path_failure(doing, path, code);
}

std::string PathError::detail() const {
  return fmt::format("{}: {}", path.string(), code.message());
}

std::string path_failure(std::string_view doing, const std::filesystem::path& path, std::error_code code) {
  return fmt::format("Could not {} {} ({}).", doing, path.string(), code.message());
}

}  // namespace loader::core
