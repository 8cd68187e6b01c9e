// The bound on keyring calls, against a stand-in Secret Service on a private session bus
// (CMakeLists.txt runs this program inside one): a plain call that does not answer is cut off,
// while an unlock the player takes a while to answer at the keyring's prompt is waited for.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/credential_store.hpp"

namespace loader::platform {
namespace {

using namespace std::chrono_literals;

// Object paths the fake registers and returns. ITEM_PATH is the single locked item that every
// search reports and whose secret GetSecrets hands back.
constexpr const char* SERVICE_PATH = "/org/freedesktop/secrets";
constexpr const char* SESSION_PATH = "/org/freedesktop/secrets/session/s1";
constexpr const char* PROMPT_PATH = "/org/freedesktop/secrets/prompt/p1";
constexpr const char* ITEM_PATH = "/org/freedesktop/secrets/collection/login/1";
// The value GetSecrets sends back unencrypted; the first read in the test must return exactly
// this.
constexpr const char* SECRET = "refresh-secret";

// Introspection data for the methods and the Completed signal the fake answers. The Service
// interface comes first and Prompt second, the order run() indexes when it registers them.
constexpr const char* INTERFACES = R"(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg name="items" type="ao" direction="in"/><arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg name="window_id" type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg name="dismissed" type="b"/><arg name="result" type="v"/></signal>
  </interface>
</node>)";

// A keyring holding one locked item: a search finds it locked, an unlock shows a prompt that the
// "player" answers after `unlock_delay`. Runs its own connection on its own thread.
class FakeSecretService {
 public:
  // These are atomics because the test thread sets them while call() reads them on the service
  // thread.
  std::atomic<int> search_delay_ms{0};
  std::atomic<int> unlock_delay_ms{0};

  // Blocks until run() has tried to connect and set started_, so serving() has its final value
  // once construction returns.
  FakeSecretService() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return started_; });
  }
  ~FakeSecretService() {
    // What is still to come is sent now: no caller is left waiting for it, nothing is left held.
    g_main_context_invoke(
        context_,
        [](gpointer data) {
          auto* self = static_cast<FakeSecretService*>(data);
          while (!self->pending_.empty()) self->fire(self->pending_.begin()->first);
          g_main_loop_quit(self->loop_);
          return G_SOURCE_REMOVE;
        },
        this);
    thread_.join();
  }
  bool serving() const { return serving_; }

 private:
  void run() {
    // The context is made the thread default, so the connection created below dispatches its
    // method calls and timeouts on this thread.
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    // A connection of its own, not the one libsecret shares in this process.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // connection_ stays null when no session bus address is found or connecting fails. The error
    // is freed and serving_ stays false, which the test asserts first.
    connection_ = address
                      ? g_dbus_connection_new_for_address_sync(
                            address,
                            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                            nullptr, nullptr, &error)
                      : nullptr;
    g_free(address);
    if (error) g_error_free(error);
    if (connection_) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACES, nullptr);
      // One static vtable serves both objects. call() dispatches on the method name alone, so the
      // two registrations differ only in path and interface.
      static const GDBusInterfaceVTable vtable = {&FakeSecretService::call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, SERVICE_PATH, node->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_connection_register_object(connection_, PROMPT_PATH, node->interfaces[1], &vtable, this, nullptr,
                                        nullptr);
      g_dbus_node_info_unref(node);
      // Asks the bus synchronously for the Secret Service name before the loop starts. serving_
      // becomes true only when the reply value equals 1.
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, nullptr);
      if (owned) {
        guint32 reply = 0;
        g_variant_get(owned, "(u)", &reply);
        serving_ = reply == 1;
        g_variant_unref(owned);
      }
    }
    {
      std::lock_guard lock(mutex_);
      // started_ is set under the mutex before notify_all, so the constructor's wait predicate
      // cannot miss it.
      started_ = true;
    }
    ready_.notify_all();
    // Runs until the destructor's invoked callback quits the loop. The unrefs below then happen on
    // the same thread that created the objects.
    g_main_loop_run(loop_);
    if (connection_) g_object_unref(connection_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Runs `then` on the service's thread after `delay_ms`.
  void later(int delay_ms, std::function<void()> then) {
    // Ids start at 1 and only increase. Both the timeout and the destructor's flush look a
    // callback up by its id, and whichever runs first removes it, so the other finds nothing.
    const unsigned id = ++next_;
    pending_.emplace(id, std::move(then));
    struct Tag {
      FakeSecretService* self;
      unsigned id;
    };
    // The Tag is freed by the destroy notify when the source goes away, whether or not it fired.
    GSource* source = g_timeout_source_new(static_cast<guint>(delay_ms));
    g_source_set_callback(
        source,
        [](gpointer data) {
          auto* tag = static_cast<Tag*>(data);
          tag->self->fire(tag->id);
          return G_SOURCE_REMOVE;
        },
        new Tag{this, id}, [](gpointer data) { delete static_cast<Tag*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
  }
  void fire(unsigned id) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    // The callback is moved out and erased before it runs, so it may call later() and add to
    // pending_ without invalidating the iterator.
    auto then = std::move(it->second);
    pending_.erase(it);
    then();
  }

  // Emits Completed from the prompt path. A dismissal sends an empty object array, and otherwise
  // the array holds the item path, wrapped as the signal's variant result.
  void complete_prompt(bool dismissed) {
    const gchar* items[] = {ITEM_PATH};
    GVariant* result = g_variant_new_objv(items, dismissed ? 0 : 1);
    g_dbus_connection_emit_signal(connection_, nullptr, PROMPT_PATH, "org.freedesktop.Secret.Prompt",
                                  "Completed", g_variant_new("(bv)", dismissed, result), nullptr);
  }

  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeSecretService*>(data);
    const std::string name = method;
    const gchar* locked[] = {ITEM_PATH};
    // Only the "plain" algorithm is accepted, and the session gets an empty string as its output
    // value.
    if (name == "OpenSession") {
      const gchar* algorithm = nullptr;
      GVariant* input = nullptr;
      g_variant_get(parameters, "(&sv)", &algorithm, &input);
      g_variant_unref(input);
      if (std::string(algorithm) != "plain") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                   "plain sessions only");
        return;
      }
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(vo)", g_variant_new_string(""), SESSION_PATH));
    } else if (name == "SearchItems") {
      // The search answers only after search_delay_ms, with nothing unlocked and the item locked.
      // The invocation is held in the callback until then, so a delay past the client's bound
      // leaves the call unanswered.
      self->later(self->search_delay_ms, [invocation, locked] {
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ao@ao)", g_variant_new_objv(nullptr, 0), g_variant_new_objv(locked, 1)));
      });
    } else if (name == "Unlock") {
      // Unlock never unlocks directly. It returns no objects and the prompt path, so the client
      // must call Prompt and wait for Completed.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@aoo)", g_variant_new_objv(nullptr, 0), PROMPT_PATH));
    } else if (name == "Prompt") {
      // Prompt returns at once, and the unlock result arrives later through Completed, after
      // unlock_delay_ms.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->later(self->unlock_delay_ms, [self] { self->complete_prompt(false); });
    } else if (name == "Dismiss") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
      self->complete_prompt(true);
    } else if (name == "GetSecrets") {
      GVariantBuilder secrets;
      g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
      // Each secret is a tuple of session, parameters, value and content type. The parameters are
      // empty because the session is plain.
      g_variant_builder_add(&secrets, "{o(o@ay@ays)}", ITEM_PATH, SESSION_PATH,
                            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, SECRET, std::strlen(SECRET), 1),
                            "text/plain");
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@a{o(oayays)})", g_variant_builder_end(&secrets)));
    } else {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 method);
    }
  }

  std::map<unsigned, std::function<void()>> pending_;  // touched on the service's thread only
  unsigned next_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  bool serving_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
};

// A plain call is cut off at the bound; the unlock, where the player is typing the keyring's
// password, is waited for well past it, up to a bound of its own. (One stand-in serves the whole
// program: libsecret keeps its connection to the service for the life of the process.)
TEST(KeyringBound, AnUnlockPromptIsWaitedForWhileAPlainCallIsCutOff) {
  FakeSecretService fake;
  ASSERT_TRUE(fake.serving());

  // A 3 s prompt outlasts the 1 s call bound but fits inside the 60 s unlock bound, so the read
  // waits and gets the secret.
  fake.unlock_delay_ms = 3000;
  auto unlocked = SecretServiceStore(1s, 60s).read("Revovavoviv", "refresh");
  ASSERT_TRUE(unlocked) << unlocked.error().text;
  EXPECT_EQ(unlocked->value_or("none"), SECRET);

  // The same 3 s prompt against a 2 s unlock bound makes the read give up with a message naming
  // the bound. Its pending Completed fires later or in the destructor's flush.
  auto never = SecretServiceStore(1s, 2s).read("Revovavoviv", "refresh");
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().text, "the keyring was not unlocked within 2 seconds");

  fake.unlock_delay_ms = 0;
  // Now the search itself takes 3 s, past the 1 s call bound, so the read fails as Unavailable
  // even though the unlock bound is 60 s.
  fake.search_delay_ms = 3000;
  auto silent = SecretServiceStore(1s, 60s).read("Revovavoviv", "refresh");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, CredentialError::Kind::Unavailable);
  EXPECT_TRUE(silent.error().text.starts_with("the Secret Service did not answer within"))
      << silent.error().text;
}

}  // namespace
}  // namespace loader::platform
