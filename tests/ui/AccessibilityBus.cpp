/*
 * Starts and tears down a private accessibility stack for the screen tests. Start checks that both
 * at-spi programs can run, starts a private session bus and runs the bus launcher on it, then asks
 * the launcher over that bus for the accessibility bus address. Next it starts the registry daemon
 * and polls the accessibility bus until the registry's name has an owner. The child pids and the
 * temporary runtime folder stay in members so the destructor can stop and remove them, whether
 * Start succeeded or returned early. Environment and Client pass the private session bus address
 * to the programs under test and to the Python tree client.
 */
#include "ui/AccessibilityBus.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/WaitUntil.h"

namespace uitest {
namespace {

constexpr const char* kLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* kRegistry = "/usr/libexec/at-spi2-registryd";
constexpr const char* kClientPython = "/usr/bin/python3";

// Sends SIGTERM, then polls for up to 100 × 20 ms, about two seconds, for the child to be reaped;
// if it still exists it gets SIGKILL and a blocking wait. Resetting pid to -1 makes a second call,
// or a call for a child never started, do nothing.
void StopChild(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) != pid; ++i) usleep(20000);
  if (kill(pid, 0) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

// The child gets stdin, stdout and stderr on /dev/null and the given variables set over the
// inherited environment, then runs program by path with no PATH search; _exit(127) ends it if exec
// fails. The parent gets the child's pid, or -1 if fork failed.
pid_t Spawn(const char* program, const std::vector<const char*>& args, const std::map<std::string, std::string>& env) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    unsetenv("DISPLAY");  // found over the session bus only, never through an X property
    // Cleared so the child cannot inherit an accessibility bus address from outside the test.
    unsetenv("AT_SPI_BUS_ADDRESS");
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  return pid;
}

// A bus call answering one string; empty on failure.
std::string CallForString(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
                          const char* method, GVariant* args) {
  // Waits up to 2000 ms, and NO_AUTO_START keeps the bus from activating a service for the call. A
  // (b) reply becomes "true" or empty, so a false answer such as NameHasOwner's reads as empty,
  // just like an error; replies of any other type also give empty.
  GVariant* reply = g_dbus_connection_call_sync(bus, dest, path, iface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  if (!reply) return {};
  std::string out;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(s)"))) {
    const gchar* s = nullptr;
    g_variant_get(reply, "(&s)", &s);
    out = s ? s : "";
  } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
    gboolean b = FALSE;
    g_variant_get(reply, "(b)", &b);
    out = b ? "true" : "";
  }
  g_variant_unref(reply);
  return out;
}

// A client connection to the message bus at address, or null if it cannot be made.
GDBusConnection* Connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

}  // namespace

AccessibilityBus::~AccessibilityBus() {
  StopChild(m_registry);
  StopChild(m_launcher);  // takes its accessibility bus down with it
  // The error_code overload is used so a failed removal throws nothing out of the destructor.
  if (!m_runtime.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m_runtime, ec);
  }
}

bool AccessibilityBus::Start(std::string& why) {
  // Both programs are checked before anything starts, so a missing install returns its reason with
  // no children running.
  for (const char* p : {kLauncher, kRegistry}) {
    if (access(p, X_OK) != 0) {
      why = std::string(p) + " is missing (scripts/bootstrap installs at-spi2-core)";
      return false;
    }
  }
  if (!m_session.Start(why)) return false;
  // mkdtemp replaces the X's in place, so dir holds the created folder's path afterwards.
  char dir[] = "/tmp/qev-a11y-XXXXXX";
  if (!mkdtemp(dir)) {
    why = "mkdtemp failed";
    return false;
  }
  m_runtime = dir;
  const std::map<std::string, std::string> env{{"DBUS_SESSION_BUS_ADDRESS", m_session.Address()},
                                               {"XDG_RUNTIME_DIR", m_runtime}};
  // The launcher's pid is not checked here; its readiness is judged only by the GetAddress poll
  // below. An early return from here on leaves the children and the folder to the destructor.
  m_launcher = Spawn(kLauncher, {"--launch-immediately"}, env);
  GDBusConnection* session = Connect(m_session.Address());
  if (!session) {
    why = "cannot connect to the private session bus";
    return false;
  }
  std::string a11y;
  // Asks the launcher for its address until the answer is non-empty or 10000 ms pass; the session
  // connection is released either way.
  qevtest::WaitUntil([&] {
    a11y = CallForString(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr);
    return !a11y.empty();
  }, 10000);
  g_object_unref(session);
  if (a11y.empty()) {
    why = "at-spi-bus-launcher gave no accessibility bus";
    return false;
  }
  // The registry is ours, started before any program asks for it, so the bus never starts
  // one of its own that would outlive the test.
  m_registry = Spawn(kRegistry, {}, env);
  GDBusConnection* bus = Connect(a11y);
  if (!bus) {
    why = "cannot connect to the accessibility bus " + a11y;
    return false;
  }
  // NameHasOwner answers (b), and CallForString turns true into "true", so this polls for up to 10
  // s until the registry owns its name.
  const bool up = qevtest::WaitUntil([&] {
    return !CallForString(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          g_variant_new("(s)", "org.a11y.atspi.Registry"))
                .empty();
  }, 10000);
  g_object_unref(bus);
  if (!up) why = "at-spi2-registryd did not come up";
  return up;
}

// base is taken by value and returned with two keys overwritten; any other keys it had are kept as
// they were.
std::map<std::string, std::string> AccessibilityBus::Environment(std::map<std::string, std::string> base) const {
  base["DBUS_SESSION_BUS_ADDRESS"] = m_session.Address();
  base["NO_AT_BRIDGE"] = "0";
  return base;
}

// Runs python3 -W ignore on the script's path in the source tree, followed by args; the only extra
// environment it gets is the private session bus address.
qevtest::RunResult AccessibilityBus::Client(const std::vector<std::string>& args, int timeoutMs) const {
  std::vector<std::string> argv{kClientPython, "-W", "ignore", qevtest::SourcePath("tests/ui/a11y/atspi_tree.py")};
  argv.insert(argv.end(), args.begin(), args.end());
  return qevtest::RunProgram(argv, {{"DBUS_SESSION_BUS_ADDRESS", m_session.Address()}}, timeoutMs);
}

}  // namespace uitest
