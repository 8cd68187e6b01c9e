/*
 * Shows a file chooser and opens files or folders with the desktop's default program.
 * run_file_chooser first asks the desktop portal's FileChooser over the session bus, reaching GIO
 * only through functions loaded on first use. When the portal fails before anything is shown, it
 * runs zenity or kdialog from PATH, kdialog first on KDE, and reads the chosen paths from their
 * output lines. The reasons from each failed attempt are joined into one NoFileChooser. An empty
 * path list means nothing was chosen, which is not an error.
 */
#include "platform/desktop.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/glib_deleters.hpp"
#include "platform/process.hpp"
#include "platform/shared_library.hpp"

namespace loader::platform {

namespace {

// GIO is opened only when a dialog is first asked for, like the keyring's library: most
// runs of the program never show one.
#define LOADER_GIO_FUNCTIONS(X, P)           \
  X(P, g_bus_get_sync)                       \
  X(P, g_dbus_connection_get_unique_name)    \
  X(P, g_dbus_connection_signal_subscribe)   \
  X(P, g_dbus_connection_signal_unsubscribe) \
  X(P, g_dbus_connection_call_sync)          \
  X(P, g_bus_watch_name_on_connection)       \
  X(P, g_bus_unwatch_name)                   \
  X(P, g_main_context_new)                   \
  X(P, g_main_context_unref)                 \
  X(P, g_main_context_push_thread_default)   \
  X(P, g_main_context_pop_thread_default)    \
  X(P, g_main_context_iteration)             \
  X(P, g_variant_builder_init)               \
  X(P, g_variant_builder_add)                \
  X(P, g_variant_builder_end)                \
  X(P, g_variant_new)                        \
  X(P, g_variant_new_string)                 \
  X(P, g_variant_new_boolean)                \
  X(P, g_variant_new_bytestring)             \
  X(P, g_variant_get)                        \
  X(P, g_variant_is_of_type)                 \
  X(P, g_variant_lookup)                     \
  X(P, g_variant_unref)                      \
  X(P, g_filename_from_uri)                  \
  X(P, g_random_int)                         \
  X(P, g_free)                               \
  X(P, g_error_free)                         \
  X(P, g_object_unref)

LOADER_FUNCTION_TABLE(GioApi, LOADER_GIO_FUNCTIONS, );

// Loaded once, on first call, by thread-safe static initialisation. A failed load leaves text in
// the table's error, so callers check it before calling through a pointer, as portal_chooser does.
const GioApi& gio() {
  static const GioApi api = load_function_table<GioApi>("libgio-2.0.so.0");
  return api;
}

// G_VARIANT_TYPE without the library's checking call: the strings here are fixed and valid.
const GVariantType* vtype(const char* text) {
  return reinterpret_cast<const GVariantType*>(text);
}

using GErrorFree = platform::GLibErrorFree<&gio>;
using ObjectUnref = platform::GLibObjectUnref<&gio>;
// These deleters let unique_ptr free GIO objects through the loaded table, since GIO's functions
// are reached only through gio().
struct VariantUnref {
  void operator()(GVariant* v) const { gio().g_variant_unref(v); }
};
struct ContextUnref {
  void operator()(GMainContext* c) const { gio().g_main_context_unref(c); }
};

// Takes ownership of the error and frees it on return. A null error, left by a call that failed
// without setting one, gives "unknown error".
std::string error_text(GError* raw) {
  std::unique_ptr<GError, GErrorFree> e(raw);
  return e && e->message ? e->message : "unknown error";
}

constexpr const char* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";

// State shared between the signal callbacks and the wait loop in portal_chooser, all on one thread
// and one context. response starts at 2, the portal's "other" outcome, so an answer that never
// arrives never reads as success.
struct PortalWait {
  bool done = false;
  bool vanished = false;
  std::uint32_t response = 2;
  std::vector<std::filesystem::path> paths;
};

// Called for the Request's Response signal. A body of the wrong type is ignored, and done stays
// false so the loop keeps waiting. It is noexcept because it is called from C, so any allocation
// failure is caught here. done is still set in that case so the wait ends.
void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) noexcept {
  auto* wait = static_cast<PortalWait*>(data);
  if (!gio().g_variant_is_of_type(parameters, vtype("(ua{sv})"))) return;
  guint32 response = 2;
  GVariant* results = nullptr;
  gio().g_variant_get(parameters, "(u@a{sv})", &response, &results);
  std::unique_ptr<GVariant, VariantUnref> owned(results);
  try {
    const gchar** uris = nullptr;
    if (response == 0 && gio().g_variant_lookup(results, "uris", "^a&s", &uris)) {
      for (const gchar** uri = uris; *uri != nullptr; ++uri) {
        // Only local files can be read or written here; another is handed on as its address,
        // which no absolute path can be, for the window to say so rather than drop it unsaid.
        gchar* file = gio().g_filename_from_uri(*uri, nullptr, nullptr);
        if (file != nullptr) {
          wait->paths.emplace_back(file);
          gio().g_free(file);
        } else {
          wait->paths.emplace_back(*uri);
        }
      }
      // With "^a&s" the strings point into results, so only the array itself is freed here.
      // results is released by owned.
      gio().g_free(uris);
    }
  } catch (...) {
    // Drops a partly built list so that a failure never passes as a shorter choice.
    wait->paths.clear();
  }
  wait->response = response;
  wait->done = true;
}

// Called by the name watcher when the portal's name has no owner. It ends the wait loop with
// nothing chosen.
void on_portal_vanished(GDBusConnection*, const gchar*, gpointer data) noexcept {
  static_cast<PortalWait*>(data)->vanished = true;
}

// Builds one named filter holding each extension in lower and in upper case. For example, {"zip",
// "7z"} gives *.zip, *.ZIP, *.7z and *.7Z, while an extension with no lowercase letters adds only
// one glob. The 0 in each pair marks a glob pattern rather than a MIME type. Passing &patterns
// ends that inner builder.
GVariant* filters_variant(const FileChooserRequest& request) {
  GVariantBuilder patterns;
  gio().g_variant_builder_init(&patterns, vtype("a(us)"));
  for (const auto& ext : request.extensions) {
    gio().g_variant_builder_add(&patterns, "(us)", 0u, ("*." + ext).c_str());
    std::string upper = ext;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper != ext) gio().g_variant_builder_add(&patterns, "(us)", 0u, ("*." + upper).c_str());
  }
  GVariantBuilder filters;
  gio().g_variant_builder_init(&filters, vtype("a(sa(us))"));
  gio().g_variant_builder_add(&filters, "(sa(us))", request.filter_name.c_str(), &patterns);
  return gio().g_variant_builder_end(&filters);
}

// The desktop portal's FileChooser. Fails before anything is shown when there is no session
// bus or no portal on it.
std::expected<std::vector<std::filesystem::path>, NoFileChooser> portal_chooser(
    const FileChooserRequest& request) {
  // GIO could not be loaded, so the load error becomes the reason.
  if (!gio().error.empty()) return std::unexpected(NoFileChooser{gio().error});
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(
      gio().g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return std::unexpected(NoFileChooser{error_text(error)});

  // The portal names the request object from the sender's unique name and this token. For example,
  // ":1.42" becomes "1_42", giving .../request/1_42/<token>, so the path is known before the call.
  std::string token = "revovavoviv" + std::to_string(gio().g_random_int());
  std::string sender = gio().g_dbus_connection_get_unique_name(bus.get())
                           ? gio().g_dbus_connection_get_unique_name(bus.get())
                           : "";
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender)
    if (c == '.') c = '_';
  std::string handle = std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;

  // Signals are delivered to the context that is the thread's default when subscribing.
  std::unique_ptr<GMainContext, ContextUnref> context(gio().g_main_context_new());
  // Popped again at the end, after the clean-ups have run on this context.
  gio().g_main_context_push_thread_default(context.get());
  PortalWait wait;
  // Subscribed before the call, so a quick answer cannot be missed.
  guint subscription = gio().g_dbus_connection_signal_subscribe(
      bus.get(), nullptr, "org.freedesktop.portal.Request", "Response", handle.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr);
  // Ends the wait if the portal leaves the bus while its dialog is open, which would otherwise
  // block forever.
  guint watch = gio().g_bus_watch_name_on_connection(bus.get(), PORTAL_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     nullptr, on_portal_vanished, &wait, nullptr);

  GVariantBuilder options;
  gio().g_variant_builder_init(&options, vtype("a{sv}"));
  // The g_variant_new_* values are floating, and builder_add takes them, so nothing is freed here.
  gio().g_variant_builder_add(&options, "{sv}", "handle_token", gio().g_variant_new_string(token.c_str()));
  gio().g_variant_builder_add(&options, "{sv}", "modal", gio().g_variant_new_boolean(TRUE));
  using Kind = FileChooserRequest::Kind;
  if (request.kind == Kind::Folder)
    gio().g_variant_builder_add(&options, "{sv}", "directory", gio().g_variant_new_boolean(TRUE));
  if (request.kind == Kind::OpenFiles)
    gio().g_variant_builder_add(&options, "{sv}", "multiple", gio().g_variant_new_boolean(TRUE));
  if (request.kind != Kind::Folder && !request.extensions.empty())
    gio().g_variant_builder_add(&options, "{sv}", "filters", filters_variant(request));
  if (request.kind == Kind::SaveFile && !request.file_name.empty())
    gio().g_variant_builder_add(&options, "{sv}", "current_name",
                                gio().g_variant_new_string(request.file_name.c_str()));
  if (request.start_folder)
    gio().g_variant_builder_add(&options, "{sv}", "current_folder",
                                gio().g_variant_new_bytestring(request.start_folder->c_str()));

  // Folder and OpenFiles both use OpenFile and differ only by the directory and multiple options
  // added above.
  const char* method = request.kind == Kind::SaveFile ? "SaveFile" : "OpenFile";
  // The parent window is empty, and -1 takes the bus's default timeout. The call returns once the
  // request object exists. The choice itself arrives later by the Response signal.
  std::unique_ptr<GVariant, VariantUnref> reply(gio().g_dbus_connection_call_sync(
      bus.get(), PORTAL_NAME, PORTAL_PATH, "org.freedesktop.portal.FileChooser", method,
      gio().g_variant_new("(ssa{sv})", "", request.title.c_str(), &options), vtype("(o)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));

  std::expected<std::vector<std::filesystem::path>, NoFileChooser> outcome;
  if (!reply) {
    outcome = std::unexpected(NoFileChooser{error_text(error)});
  } else {
    const gchar* returned = nullptr;
    gio().g_variant_get(reply.get(), "(&o)", &returned);
    // Older portals name the request object themselves.
    if (returned != nullptr && handle != returned) {
      // Moves the subscription to the path the portal returned, keeping the same callback and wait
      // state.
      gio().g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
      subscription = gio().g_dbus_connection_signal_subscribe(
          bus.get(), nullptr, "org.freedesktop.portal.Request", "Response", returned, nullptr,
          G_DBUS_SIGNAL_FLAGS_NONE, on_response, &wait, nullptr);
    }
    while (!wait.done && !wait.vanished) gio().g_main_context_iteration(context.get(), TRUE);
    // A portal that went away mid-dialog, or answered "other", chose nothing.
    outcome = wait.done && wait.response == 0 ? std::move(wait.paths) : std::vector<std::filesystem::path>{};
  }
  // Done on both branches, so the callbacks never fire after wait goes out of scope.
  gio().g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
  gio().g_bus_unwatch_name(watch);
  // Let the unsubscribe's and unwatch's clean-ups run before the context goes.
  while (gio().g_main_context_iteration(context.get(), FALSE)) {
  }
  gio().g_main_context_pop_thread_default(context.get());
  return outcome;
}

// Reads until end of file or a read error. The 1 MiB cap (1 << 20) is checked before each read, so
// at most 1 MiB plus 4095 bytes is kept.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  while (out.size() < (1u << 20)) {
    auto n = read_some(fd, buffer, sizeof buffer);
    if (!n || *n == 0) break;
    out.append(buffer, *n);
  }
  return out;
}

// Runs a command-line chooser; exit status 0 means chosen, anything else cancelled.
std::expected<std::vector<std::filesystem::path>, NoFileChooser> command_chooser(
    const std::filesystem::path& program, std::vector<std::string> args) {
  // Only stdout is piped, so the chooser's prompts or warnings on stderr cannot fill an unread
  // pipe.
  ProcessCommand command{.program = program, .args = std::move(args)};
  command.std_in = StreamMode::Null;
  command.std_out = StreamMode::Pipe;
  command.std_err = StreamMode::Null;
  auto child = spawn_process(command);
  if (!child) return std::unexpected(NoFileChooser{child.error().message()});
  std::string output = read_all(child->stdout_fd());
  // Closing the read end before waiting means a child still writing past the cap gets a broken
  // pipe instead of blocking, so wait can return.
  child->close_stdout();
  auto status = child->wait();
  // A failed wait or a non-zero exit counts as cancelled: an empty list, not an error. Only a
  // failed spawn is an error.
  if (!status || !status->success()) return std::vector<std::filesystem::path>{};
  return chooser_output_paths(output);
}

// Space-separated globs; for example, {"zip", "7z"} gives "*.zip *.7z".
std::string glob_list(const FileChooserRequest& request) {
  std::string globs;
  for (const auto& ext : request.extensions) {
    if (!globs.empty()) globs += ' ';
    globs += "*." + ext;
  }
  return globs;
}

// A substring match, so any value containing "KDE", including a colon-separated list, counts.
bool desktop_is_kde() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  return desktop != nullptr && std::string_view(desktop).find("KDE") != std::string_view::npos;
}

}  // namespace

std::vector<std::string> zenity_arguments(const FileChooserRequest& request) {
  using Kind = FileChooserRequest::Kind;
  std::vector<std::string> args = {"--file-selection", "--title=" + request.title};
  switch (request.kind) {
    case Kind::Folder:
      args.emplace_back("--directory");
      break;
    case Kind::OpenFiles:
      args.emplace_back("--multiple");
      // One path per line, the format chooser_output_paths splits.
      args.emplace_back("--separator=\n");
      break;
    case Kind::SaveFile:
      args.emplace_back("--save");
      args.emplace_back("--confirm-overwrite");
      break;
  }
  if (request.kind == Kind::SaveFile && !request.file_name.empty()) {
    auto name =
        request.start_folder ? (*request.start_folder / request.file_name).string() : request.file_name;
    // The start folder and name are joined into one path for zenity to show.
    args.push_back("--filename=" + name);
  } else if (request.start_folder) {
    // Joining "" adds a trailing slash, for example "/home/a/", so zenity opens that folder
    // instead of taking its last component as a file name.
    args.push_back("--filename=" + (*request.start_folder / "").string());
  }
  if (request.kind != Kind::Folder && !request.extensions.empty())
    args.push_back("--file-filter=" + request.filter_name + " | " + glob_list(request));
  return args;
}

// kdialog takes the start path, and for files the filter, as positional arguments after its mode
// flag. The filter has the form "Archives (*.zip *.7z)". Without a start folder, home is used.
std::vector<std::string> kdialog_arguments(const FileChooserRequest& request,
                                           const std::filesystem::path& home) {
  using Kind = FileChooserRequest::Kind;
  std::vector<std::string> args = {"--title", request.title};
  auto start = request.start_folder ? *request.start_folder : home;
  std::string filter = request.filter_name + " (" + glob_list(request) + ")";
  switch (request.kind) {
    case Kind::Folder:
      args.insert(args.end(), {"--getexistingdirectory", start.string()});
      break;
    case Kind::OpenFiles:
      args.insert(args.end(),
                  {"--getopenfilename", start.string(), filter, "--multiple", "--separate-output"});
      break;
    case Kind::SaveFile:
      args.insert(args.end(), {"--getsavefilename", (start / request.file_name).string(), filter});
      break;
  }
  return args;
}

// Drops one trailing newline and skips empty lines. For example, "a\n\nb\n" gives {a, b}, and
// empty output gives an empty list, meaning cancelled.
std::vector<std::filesystem::path> chooser_output_paths(std::string_view output) {
  std::vector<std::filesystem::path> paths;
  if (output.ends_with('\n')) output.remove_suffix(1);
  while (!output.empty()) {
    auto end = output.find('\n');
    auto line = output.substr(0, end);
    if (!line.empty()) paths.emplace_back(std::string(line));
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return paths;
}

// Searches the PATH entries in order and returns the first regular file that is executable.
// Relative entries are skipped as well as empty ones. is_regular_file follows symbolic links.
std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto end = rest.find(':');
    auto dir = rest.substr(0, end);
    // An empty entry would mean the working folder: never looked in.
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The portal is tried first. Any portal error moves on to the programs. A program missing from
// PATH adds no reason. The first chooser that runs decides the result, even when nothing is
// chosen. If neither program is found, only the portal's reason remains. A HOME that is not
// absolute falls back to "/".
std::expected<std::vector<std::filesystem::path>, NoFileChooser> run_file_chooser(
    const FileChooserRequest& request) {
  auto portal = portal_chooser(request);
  if (portal) return portal;
  std::string reasons = "desktop portal: " + portal.error().reason;
  const char* home = std::getenv("HOME");
  std::filesystem::path home_dir = home != nullptr && home[0] == '/' ? home : "/";
  std::vector<std::string_view> order = {"zenity", "kdialog"};
  if (desktop_is_kde()) order = {"kdialog", "zenity"};
  for (auto name : order) {
    auto program = find_program(name);
    if (!program) continue;
    // kdialog alone needs a start folder, so it gets home.
    auto args = name == "zenity" ? zenity_arguments(request) : kdialog_arguments(request, home_dir);
    auto chosen = command_chooser(*program, std::move(args));
    if (chosen) return chosen;
    reasons += "; " + std::string(name) + ": " + chosen.error().reason;
  }
  return std::unexpected(NoFileChooser{std::move(reasons)});
}

// Passes target as a single argument, so it is not split by a shell. It returns the running child
// without waiting, and stdout and stderr stay as spawn_process leaves them.
std::expected<ChildProcess, std::string> open_with_default_program(std::string_view target) {
  auto program = find_program("xdg-open");
  if (!program) return std::unexpected(std::string("xdg-open is not installed"));
  ProcessCommand command{.program = *program, .args = {std::string(target)}};
  command.std_in = StreamMode::Null;
  auto child = spawn_process(command);
  if (!child) return std::unexpected(child.error().message());
  return std::move(*child);
}

// Maps xdg-open's documented exit codes: 2 for a target not found, 3 for no tool found and 4 for a
// failed action. A missing code means the process ended by a signal.
std::string xdg_open_failure(const ExitStatus& status) {
  if (!status.code)
    return fmt::format("the program that opens folders was stopped (signal {})", status.signal);
  switch (*status.code) {
    case 2:
      return "the program that opens folders did not find it";
    case 3:
      return "no program on this computer opens folders";
    case 4:
      return "the program that opens folders failed";
    default:
      return fmt::format("xdg-open ended with code {}", *status.code);
  }
}

// Waits at most bound. If waiting fails or xdg-open is still running, the child is handed back for
// the caller to keep or wait on. A failed exit becomes a message. A clean exit gives an empty
// optional.
std::expected<std::optional<ChildProcess>, std::string> open_folder_with_default_program(
    std::string_view folder, std::chrono::milliseconds bound) {
  auto opener = open_with_default_program(folder);
  if (!opener) return std::unexpected(std::move(opener.error()));
  auto ended = opener->wait_for(bound);
  if (!ended || !*ended) return std::optional<ChildProcess>(std::move(*opener));
  if (!(*ended)->success()) return std::unexpected(xdg_open_failure(**ended));
  return std::optional<ChildProcess>{};
}

}  // namespace loader::platform
