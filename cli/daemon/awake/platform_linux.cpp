// The keep-awake platform on Linux: logind on the system bus (sd-bus), one
// thread. The hold is a block lock "sleep:idle" whose descriptor is kept
// while the computer is held awake; a delay lock "sleep" lets the driver
// record a sleep before it happens; the readings come from sysfs.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cli/daemon/awake/platform.h"
#include "cli/daemon/runtime/log.h"
#include "core/versioned.h"

namespace awake {
namespace {

// libsystemd is opened when the keep-awake platform starts, not linked:
// every start of the program would pay for loading it, and the commands and
// holders never use it.
struct BusLibrary {
  // Each pointer takes its type from the declaration in sd-bus.h, so a call through it is checked
  // like a direct one. A function added here also needs its dlsym line and its place in the check
  // in load_bus_library().
  decltype(&::sd_bus_call_method) call_method = nullptr;
  decltype(&::sd_bus_error_free) error_free = nullptr;
  decltype(&::sd_bus_flush_close_unref) flush_close_unref = nullptr;
  decltype(&::sd_bus_get_events) get_events = nullptr;
  decltype(&::sd_bus_get_fd) get_fd = nullptr;
  decltype(&::sd_bus_get_property_string) get_property_string = nullptr;
  decltype(&::sd_bus_get_property_trivial) get_property_trivial = nullptr;
  decltype(&::sd_bus_get_timeout) get_timeout = nullptr;
  decltype(&::sd_bus_match_signal) match_signal = nullptr;
  decltype(&::sd_bus_message_enter_container) message_enter_container = nullptr;
  decltype(&::sd_bus_message_read) message_read = nullptr;
  decltype(&::sd_bus_message_unref) message_unref = nullptr;
  decltype(&::sd_bus_open_system) open_system = nullptr;
  decltype(&::sd_bus_open_user) open_user = nullptr;
  decltype(&::sd_bus_process) process = nullptr;
};

// The library's functions; none when it is not installed.
const BusLibrary* load_bus_library() {
  // The lambda runs once, even when several threads come here first, and its answer is kept for
  // the life of the process: a failed load is not tried again.
  static const BusLibrary* loaded = [] () -> const BusLibrary* {
    // The handle is never closed, because the pointers taken from it stay in use until the process
    // ends.
    void* handle = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static BusLibrary lib;
    lib.call_method = reinterpret_cast<decltype(lib.call_method)>(::dlsym(handle, "sd_bus_call_method"));
    lib.error_free = reinterpret_cast<decltype(lib.error_free)>(::dlsym(handle, "sd_bus_error_free"));
    lib.flush_close_unref = reinterpret_cast<decltype(lib.flush_close_unref)>(::dlsym(handle, "sd_bus_flush_close_unref"));
    lib.get_events = reinterpret_cast<decltype(lib.get_events)>(::dlsym(handle, "sd_bus_get_events"));
    lib.get_fd = reinterpret_cast<decltype(lib.get_fd)>(::dlsym(handle, "sd_bus_get_fd"));
    lib.get_property_string = reinterpret_cast<decltype(lib.get_property_string)>(::dlsym(handle, "sd_bus_get_property_string"));
    lib.get_property_trivial = reinterpret_cast<decltype(lib.get_property_trivial)>(::dlsym(handle, "sd_bus_get_property_trivial"));
    lib.get_timeout = reinterpret_cast<decltype(lib.get_timeout)>(::dlsym(handle, "sd_bus_get_timeout"));
    lib.match_signal = reinterpret_cast<decltype(lib.match_signal)>(::dlsym(handle, "sd_bus_match_signal"));
    lib.message_enter_container = reinterpret_cast<decltype(lib.message_enter_container)>(::dlsym(handle, "sd_bus_message_enter_container"));
    lib.message_read = reinterpret_cast<decltype(lib.message_read)>(::dlsym(handle, "sd_bus_message_read"));
    lib.message_unref = reinterpret_cast<decltype(lib.message_unref)>(::dlsym(handle, "sd_bus_message_unref"));
    lib.open_system = reinterpret_cast<decltype(lib.open_system)>(::dlsym(handle, "sd_bus_open_system"));
    lib.open_user = reinterpret_cast<decltype(lib.open_user)>(::dlsym(handle, "sd_bus_open_user"));
    lib.process = reinterpret_cast<decltype(lib.process)>(::dlsym(handle, "sd_bus_process"));
    // A library that lacks one of these functions counts as not installed, so callers test the
    // whole table once and never a single pointer.
    if (!(lib.call_method && lib.error_free && lib.flush_close_unref && lib.get_events && lib.get_fd && lib.get_property_string && lib.get_property_trivial && lib.get_timeout && lib.match_signal && lib.message_enter_container && lib.message_read && lib.message_unref && lib.open_system && lib.open_user && lib.process)) return nullptr;
    return &lib;
  }();
  return loaded;
}

// Requires: load_bus_library() gave the functions.
const BusLibrary& bus_lib() { return *load_bus_library(); }

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
// Must stay below the 30 s for which the driver counts a reading (kReadingsMs in policy.cpp);
// otherwise it would fall back to AC power between two readings.
constexpr auto kReadingsEvery = std::chrono::seconds(10);

// Without a message in the error, r is turned into text; sd-bus returns negative errno values, so
// the sign is dropped first.
std::string bus_error(const sd_bus_error& e, int r) {
  if (e.message != nullptr) return e.message;
  return std::strerror(r < 0 ? -r : r);
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// A failed read and a result without text both give none, so callers handle one kind of absence.
std::optional<std::string> read_text(const std::filesystem::path& p) {
  Result<std::optional<std::string>> text = versioned::read_file(p);
  if (!text || !*text) return std::nullopt;
  return trimmed(std::move(**text));
}

// Only digits pass, because stoull alone would also take a sign or trailing text. "85" and a
// newline gives 85, "-1" gives none, and a number beyond 64 bits throws and gives none too.
std::optional<std::uint64_t> read_number(const std::filesystem::path& p) {
  std::optional<std::string> text = read_text(p);
  if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  try {
    return std::stoull(*text);
  } catch (...) {
    return std::nullopt;
  }
}

// What closing the lid does, as logind is set up.
struct LidPolicy {
  // These starting values stay in force for each property that read_policy() cannot read.
  bool docked = false;
  std::string on_battery = "suspend", on_ac = "suspend", docked_action = "ignore";
};

// The logind actions that end in a sleep; others, such as "ignore", "lock" or "poweroff", do not
// count.
bool sleeps(const std::string& action) {
  return action == "suspend" || action == "hibernate" || action == "hybrid-sleep" ||
         action == "suspend-then-hibernate" || action == "sleep";
}

// Starts from AC power with nothing known, so a machine without a power_supply folder reads as
// plugged in. The supplies are sorted by path because a directory gives them in no fixed order and
// the first battery decides.
Power read_power(const std::filesystem::path& root) {
  Power power{true, std::nullopt, std::nullopt};
  bool mains = false, online = false, battery = false, discharging = false;
  std::optional<std::uint64_t> seconds_left;
  std::error_code ec;
  const std::filesystem::path folder = root / "sys/class/power_supply";
  std::vector<std::filesystem::path> supplies;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) supplies.push_back(entry.path());
  std::sort(supplies.begin(), supplies.end());
  for (const std::filesystem::path& supply : supplies) {
    const std::optional<std::string> type = read_text(supply / "type");
    if (type == "Mains") {
      mains = true;
      // One connected mains supply is enough, so a second one that reads 0 does not undo it.
      online = online || read_number(supply / "online") == 1u;
    } else if (type == "Battery" && !battery) {
      battery = true;
      // A charge that cannot be read leaves the percentage unset instead of 0, which would look
      // like an empty battery. Values above 100 are cut to 100.
      if (std::optional<std::uint64_t> capacity = read_number(supply / "capacity"))
        power.percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(*capacity, 100));
      seconds_left = read_number(supply / "time_to_empty_now");
      discharging = read_text(supply / "status") == "Discharging";
    }
  }
  // A mains entry decides when there is one. Without it, only a battery that says "Discharging"
  // means battery power; "Full" or "Charging" reads as AC.
  power.on_ac = mains ? online : !(battery && discharging);
  // Whole minutes, rounded down: 5399 seconds give 89. On AC, or with 0 seconds reported, the time
  // stays unset.
  if (!power.on_ac && seconds_left && *seconds_left > 0)
    power.minutes_left = static_cast<std::uint32_t>(std::min<std::uint64_t>(*seconds_left / 60, UINT32_MAX));
  return power;
}

// None means that no lid state could be read, which read() passes on as no lid at all. The first
// lid in path order with a readable state decides.
std::optional<bool> lid_closed(const std::filesystem::path& root) {
  std::error_code ec;
  std::vector<std::filesystem::path> lids;
  for (const auto& entry : std::filesystem::directory_iterator(root / "proc/acpi/button/lid", ec))
    lids.push_back(entry.path());
  std::sort(lids.begin(), lids.end());
  for (const std::filesystem::path& lid : lids) {
    if (std::optional<std::string> state = read_text(lid / "state"))
      return state->find("closed") != std::string::npos;
  }
  return std::nullopt;
}

// One detached thread owns the bus connections and runs the jobs that hold() and others() post to
// it. The signal callbacks run on that thread too, from inside sd-bus's process call. Descriptors
// and the lid policy are shared with other threads and have a mutex each.
class Logind final : public Platform {
 public:
  Logind(sd_bus* bus, PlatformEvents events) : bus_(bus), events_(std::move(events)) {
    // Nonblocking, so that neither a read nor a write of this wake-up counter can stall a thread.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  // Destroyed only when begin() failed, before the thread ran.
  ~Logind() override {
    if (wake_fd_ >= 0) ::close(wake_fd_);
    bus_lib().flush_close_unref(bus_);
  }

  // The delay lock and the signals, then the thread.
  bool begin(std::string& why) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int docked = 0;
    // The value is not used here: the call only finds out whether logind answers, before any lock
    // is taken. read_policy() reads it again for the policy.
    const int r = bus_lib().get_property_trivial(bus_, kLogin, kLoginPath, kManager, "Docked", &err, 'b', &docked);
    if (r < 0) {
      why = "logind does not answer (" + bus_error(err, r) + ")";
      bus_lib().error_free(&err);
      return false;
    }
    // These steps use the bus from the caller's thread, so they must all come before the thread
    // starts; from then on the connection is the thread's alone.
    take_delay_lock();
    read_policy();
    bus_lib().match_signal(bus_, nullptr, kLogin, kLoginPath, kManager, "PrepareForSleep", &Logind::on_sleep, this);
    bus_lib().match_signal(bus_, nullptr, kLogin, kLoginPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                        &Logind::on_properties, this);
    // The detached thread keeps using this object, so after a successful begin() the object has to
    // live as long as the process.
    std::thread([this] { run(); }).detach();
    return true;
  }

  void hold(const std::optional<HoldRequest>& request) override {
    // Returns before anything is held: the thread takes the lock when it runs the job. The request
    // is copied into the job because the caller's may be gone by then.
    post([this, request] { apply(request); });
  }

  // Reads the files on the calling thread and needs no bus. The heat is not read here and keeps
  // its default.
  std::optional<Readings> read() override {
    const std::filesystem::path root = power_root();
    Readings r;
    r.power = read_power(root);
    if (std::optional<bool> closed = lid_closed(root)) {
      LidPolicy policy;
      {
        // The policy is copied so that mu_ is not held while the action is worked out;
        // read_policy() can replace it at any moment.
        std::lock_guard<std::mutex> lock(mu_);
        policy = policy_;
      }
      // Docked wins over the power source. With the starting values, a closed lid on battery gives
      // "suspend" and so a sleep, while a docked computer gives "ignore" and stays up.
      const std::string& action = policy.docked ? policy.docked_action : r.power.on_ac ? policy.on_ac : policy.on_battery;
      r.lid = Lid{*closed, sleeps(action)};
    }
    return r;
  }

  std::vector<std::string> others() override {
    // Shared with the job, because the wait below can give up first; the job then still writes
    // into a live object.
    auto done = std::make_shared<Done>();
    post([this, done] {
      std::vector<std::string> names = list_others();
      std::lock_guard<std::mutex> lock(done->mu);
      done->names = std::move(names);
      done->ready = true;
      done->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(done->mu);
    // After two seconds without an answer the list comes back empty. Must not be called from an
    // event handler: that runs on the thread which would have to run the job, so the wait could
    // only time out.
    done->cv.wait_for(lock, std::chrono::seconds(2), [&] { return done->ready; });
    return done->names;
  }

  // Closes the descriptors on the calling thread instead of posting a job, so the locks are gone
  // when this returns, even if the thread is busy. logind ends a lock when its last descriptor is
  // closed.
  void release_all() override {
    std::lock_guard<std::mutex> lock(fds_mu_);
    close_fd(hold_fd_);
    close_fd(delay_fd_);
  }

 private:
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool ready = false;
    std::vector<std::string> names;
  };

  // The -1 makes a second close do nothing, which matters since a descriptor number can be given
  // out again to something else.
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // The job is queued before the counter is written, so the woken thread finds it. Several posts
  // may add up to one wake-up; run() takes the whole queue at once.
  void post(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      jobs_.push_back(std::move(job));
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  void run() {
    // Already due, so the first pass gives the driver a reading at once.
    auto next_reading = std::chrono::steady_clock::now();
    for (;;) {
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // The jobs run after mu_ is released: they make slow bus calls, and post() on another
        // thread must not wait for them.
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job();
      // Drained before the poll: a blocking call in a job can leave signals queued inside sd-bus,
      // and the socket would not report those again.
      while (bus_lib().process(bus_, nullptr) > 0) {
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= next_reading) {
        if (std::optional<Readings> r = read(); r && events_.readings) events_.readings(*r);
        next_reading = now + kReadingsEvery;
      }
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_reading - now).count();
      std::uint64_t usec = 0;
      // sd-bus gives an absolute time on the monotonic clock in microseconds, and UINT64_MAX for
      // none. The wait becomes the shorter of the two: with 8000 ms to the next reading and a
      // timeout 2,500,000 microseconds away, it is 2500 ms.
      if (bus_lib().get_timeout(bus_, &usec) > 0 && usec != UINT64_MAX) {
        struct timespec ts;
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        const std::uint64_t at = std::uint64_t(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
        wait = std::min<long long>(wait, usec > at ? static_cast<long long>((usec - at) / 1000) : 0);
      }
      // The events are asked for on each pass, because sd-bus wants to write only while it has
      // output waiting.
      pollfd fds[2] = {{bus_lib().get_fd(bus_), static_cast<short>(bus_lib().get_events(bus_)), 0}, {wake_fd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, static_cast<int>(std::max<long long>(wait, 0)));
      if (ready > 0 && (fds[1].revents & POLLIN)) {
        // One read sets the counter back to 0, however many posts raised it; without it the poll
        // would return at once forever.
        std::uint64_t n = 0;
        (void)!::read(wake_fd_, &n, sizeof n);
      }
      // Ends the thread for good: jobs posted later are not run, and no more readings or sleep
      // events come.
      if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
        vorod::log("keep-awake: the system bus closed; the computer is no longer held awake");
        return;
      }
    }
  }

  // A lock of logind's, its descriptor ours; -1 and a log line when refused.
  int inhibit(const char* what, const std::string& who, const std::string& why, const char* mode) {
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = bus_lib().call_method(bus_, kLogin, kLoginPath, kManager, "Inhibit", &err, &reply, "ssss", what, who.c_str(),
                               why.c_str(), mode);
    int fd = -1;
    if (r >= 0) {
      // The descriptor in the reply belongs to the message and is closed with it, so a copy is
      // made before the message is released. Close-on-exec keeps child programs from inheriting
      // the lock and so holding it on.
      int borrowed = -1;
      r = bus_lib().message_read(reply, "h", &borrowed);
      if (r >= 0) fd = ::fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
    }
    if (fd < 0) vorod::log(std::string("keep-awake: logind refused the ") + mode + " lock: " + bus_error(err, r));
    bus_lib().error_free(&err);
    bus_lib().message_unref(reply);
    return fd;
  }

  // The bus call comes before fds_mu_ is taken, so release_all() never waits for logind. A refusal
  // stores -1, and sleeps then go ahead without waiting for the driver.
  void take_delay_lock() {
    const int fd = inhibit("sleep", "Voro", "Notes when the computer sleeps", "delay");
    std::lock_guard<std::mutex> lock(fds_mu_);
    close_fd(delay_fd_);
    delay_fd_ = fd;
  }

  void apply(const std::optional<HoldRequest>& request) {
    // The driver may ask for the same hold on each update; an equal request costs no bus call.
    if (request == held_) return;
    if (!request) {
      {
        std::lock_guard<std::mutex> lock(fds_mu_);
        close_fd(hold_fd_);
      }
      screen(false);
      held_.reset();
      return;
    }
    bool taken = true;
    // A change of keep_screen alone keeps the lock and only reaches screen() below.
    if (!held_ || held_->name != request->name || held_->details != request->details) {
      // The new lock first: between the two the computer is never let go.
      const std::string why = request->details.empty() ? request->name : request->details;
      const int fd = inhibit("sleep:idle", request->name, why, "block");
      taken = fd >= 0;
      if (taken) {
        std::lock_guard<std::mutex> lock(fds_mu_);
        close_fd(hold_fd_);
        hold_fd_ = fd;
      }
    }
    screen(request->keep_screen);
    // A refused lock is asked for again at the next update.
    if (taken) held_ = request;
  }

  // The desktop's screen saver, on the session bus, when one answers.
  void screen(bool keep) {
    // The cookie itself is the state: one is stored exactly while the screen saver is held off, so
    // repeated calls do nothing.
    if (keep == screen_cookie_.has_value()) return;
    // The connection stays open for later calls. When it cannot be opened, a later request tries
    // again.
    if (session_ == nullptr && bus_lib().open_user(&session_) < 0) {
      session_ = nullptr;
      return;
    }
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (keep) {
      if (bus_lib().call_method(session_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                             "org.freedesktop.ScreenSaver", "Inhibit", &err, &reply, "ss", "Voro",
                             "Keeps the screen on while agents work") >= 0) {
        std::uint32_t cookie = 0;
        if (bus_lib().message_read(reply, "u", &cookie) >= 0) screen_cookie_ = cookie;
      }
    } else {
      (void)bus_lib().call_method(session_, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                               "org.freedesktop.ScreenSaver", "UnInhibit", &err, &reply, "u", *screen_cookie_);
      // Dropped whatever the call returned, so the next request to keep the screen on asks for a
      // new cookie.
      screen_cookie_.reset();
    }
    bus_lib().error_free(&err);
    bus_lib().message_unref(reply);
  }

  void read_policy() {
    // Built aside and swapped in under mu_ at the end: read() sees a whole policy, old or new, and
    // does not wait for bus calls.
    LidPolicy policy;
    int docked = 0;
    if (bus_lib().get_property_trivial(bus_, kLogin, kLoginPath, kManager, "Docked", nullptr, 'b', &docked) >= 0)
      policy.docked = docked != 0;
    auto text = [&](const char* name, std::string& into) {
      char* value = nullptr;
      if (bus_lib().get_property_string(bus_, kLogin, kLoginPath, kManager, name, nullptr, &value) >= 0 && value) into = value;
      // The string is allocated for the caller, who must free it; when the call failed this is a
      // null pointer, which free ignores.
      std::free(value);
    };
    text("HandleLidSwitch", policy.on_battery);
    text("HandleLidSwitchExternalPower", policy.on_ac);
    text("HandleLidSwitchDocked", policy.docked_action);
    std::lock_guard<std::mutex> lock(mu_);
    policy_ = std::move(policy);
  }

  // Each entry is what, who, why, mode, user and process. Kept are block locks on sleep or idle
  // that are not this process's own: "sleep:idle" passes, "handle-lid-switch" does not. A name
  // that holds several locks is listed once.
  std::vector<std::string> list_others() {
    std::vector<std::string> names;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (bus_lib().call_method(bus_, kLogin, kLoginPath, kManager, "ListInhibitors", &err, &reply, "") >= 0 &&
        bus_lib().message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
      const char *what, *who, *why, *mode;
      std::uint32_t uid = 0, pid = 0;
      // The pointers lead into the reply, so the texts must be copied before it is released.
      while (bus_lib().message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
        const std::string kinds = what;
        const bool sleepish = kinds.find("sleep") != std::string::npos || kinds.find("idle") != std::string::npos;
        if (std::string_view(mode) != "block" || !sleepish || pid == static_cast<std::uint32_t>(::getpid())) continue;
        if (std::find(names.begin(), names.end(), who) == names.end()) names.emplace_back(who);
      }
    }
    bus_lib().error_free(&err);
    bus_lib().message_unref(reply);
    return names;
  }

  // logind sends true before a sleep and false after it. The sleep is recorded first and only then
  // the delay lock closed, since closing it lets the computer go down. After waking, a new lock is
  // taken, because the closed one cannot delay the next sleep.
  static int on_sleep(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* p = static_cast<Logind*>(self);
    int start = 0;
    if (bus_lib().message_read(m, "b", &start) < 0) return 0;
    if (start) {
      if (p->events_.sleeping) p->events_.sleeping();
      std::lock_guard<std::mutex> lock(p->fds_mu_);
      close_fd(p->delay_fd_);
    } else {
      p->take_delay_lock();
      if (p->events_.woke) p->events_.woke();
    }
    return 0;
  }

  // Does not look at which property changed: docking, for example, changes what the lid does, so
  // the policy is read again first and a fresh reading follows at once instead of up to 10 s
  // later.
  static int on_properties(sd_bus_message*, void* self, sd_bus_error*) {
    auto* p = static_cast<Logind*>(self);
    p->read_policy();
    if (std::optional<Readings> r = p->read(); r && p->events_.readings) p->events_.readings(*r);
    return 0;
  }

  sd_bus* bus_;        // used on the thread only, after begin()
  sd_bus* session_ = nullptr;  // the thread's, opened at the first screen request
  PlatformEvents events_;
  int wake_fd_ = -1;
  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  LidPolicy policy_;                        // guarded by mu_
  std::mutex fds_mu_;
  int hold_fd_ = -1;   // guarded by fds_mu_
  int delay_fd_ = -1;  // guarded by fds_mu_
  // The last request that was fully taken, not the last one asked for; apply() compares against it
  // to decide what to do.
  std::optional<HoldRequest> held_;         // the thread's
  std::optional<std::uint32_t> screen_cookie_;  // the thread's
};

// Stands in when the library, the bus or logind is missing, so start_platform() always has a
// platform to return.
class Nothing final : public Platform {
 public:
  void hold(const std::optional<HoldRequest>&) override {}
  std::optional<Readings> read() override { return std::nullopt; }
  std::vector<std::string> others() override { return {}; }
  void release_all() override {}
};

}  // namespace

std::string power_root() {
  const char* root = std::getenv("VORO_POWER_ROOT");
  return root != nullptr && *root != '\0' ? root : "/";
}

std::unique_ptr<Platform> no_platform() { return std::make_unique<Nothing>(); }

// Each early return sets `why` and gives the platform that holds nothing. Once the Logind object
// is made it owns the bus, so a failed begin() closes the connection through the destructor.
std::unique_ptr<Platform> start_platform(PlatformEvents events, std::string& why) {
  if (load_bus_library() == nullptr) {
    why = "libsystemd.so.0 could not be loaded";
    return no_platform();
  }
  sd_bus* bus = nullptr;
  if (int r = bus_lib().open_system(&bus); r < 0) {
    why = std::string("no system bus (") + std::strerror(-r) + ")";
    return no_platform();
  }
  auto logind = std::make_unique<Logind>(bus, std::move(events));
  if (!logind->begin(why)) return no_platform();
  return logind;
}

// Opens a connection of its own and closes it before returning, so it works without a started
// platform. The first block lock of the process is given, whatever it blocks.
Result<std::string> logind_entry(int pid) {
  if (load_bus_library() == nullptr) return Error("libsystemd.so.0 could not be loaded");
  sd_bus* bus = nullptr;
  if (int r = bus_lib().open_system(&bus); r < 0) return Error("no system bus: " + std::string(std::strerror(-r)));
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string found, missing;
  int r = bus_lib().call_method(bus, kLogin, kLoginPath, kManager, "ListInhibitors", &err, &reply, "");
  if (r < 0) {
    missing = "logind does not answer: " + bus_error(err, r);
  } else if (bus_lib().message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
    const char *what, *who, *why, *mode;
    std::uint32_t uid = 0, lock_pid = 0;
    while (found.empty() && bus_lib().message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &lock_pid) > 0) {
      if (lock_pid != static_cast<std::uint32_t>(pid) || std::string_view(mode) != "block") continue;
      found = "\"" + std::string(what) + "\" " + mode + " (" + who + ")";
    }
    if (found.empty()) missing = "logind lists no lock of the daemon";
  }
  bus_lib().error_free(&err);
  bus_lib().message_unref(reply);
  bus_lib().flush_close_unref(bus);
  // `missing` is still empty when logind answered but its list could not be opened; the general
  // reason is given then.
  if (found.empty()) return Error(missing.empty() ? "logind lists no lock of the daemon" : missing);
  return found;
}

}  // namespace awake
