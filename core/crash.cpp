#include "core/crash.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unwind.h>

#include <nlohmann/json.hpp>

#include "core/build_info.h"
#include "core/paths.h"
#include "core/result.h"
#include "core/times.h"

namespace crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr int kMostFrames = 128;
// A report written from a signal handler may find the heap's lock held by
// the very code that crashed; the alarm ends a writer stuck that way instead
// of leaving a hung process behind.
constexpr unsigned kSignalWriterSeconds = 10;
// Big enough for the report writer (JSON, file system) after a stack overflow.
constexpr std::size_t kAltStackBytes = 256 * 1024;

// Set once by install(), before any other thread exists; read-only afterwards.
const char* g_program = nullptr;
std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[kSignalCount];

thread_local std::string t_name;
// Set when this thread has reported its failure, so the abort() that follows
// std::terminate or an assert does not report the same failure again.
thread_local bool t_reported = false;

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "unknown";
  }
}

std::optional<std::string> thread_name() {
  if (!t_name.empty()) return t_name;
  if (gettid() == getpid()) return "main";
  return std::nullopt;
}

// The function symbols of one loaded file, read from its own symbol table
// (.symtab). The program exports no symbols, so the dynamic loader cannot
// name its functions; the file on disk still can.
class FileSymbols {
 public:
  explicit FileSymbols(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(sizeof(Elf64_Ehdr))) {
      void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (map != MAP_FAILED) {
        base_ = static_cast<const char*>(map);
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
    if (base_) find_tables();
  }
  ~FileSymbols() {
    if (base_) ::munmap(const_cast<char*>(base_), size_);
  }
  FileSymbols(const FileSymbols&) = delete;
  FileSymbols& operator=(const FileSymbols&) = delete;

  // The function holding the file address `at` and `at`'s offset in it.
  std::optional<std::pair<const char*, std::uintptr_t>> function_at(std::uintptr_t at) const {
    for (std::size_t i = 0; i < count_; ++i) {
      const Elf64_Sym& sym = symbols_[i];
      if (ELF64_ST_TYPE(sym.st_info) != STT_FUNC || sym.st_value == 0 || sym.st_name >= names_size_) continue;
      if (at >= sym.st_value && at < sym.st_value + std::max<std::uint64_t>(sym.st_size, 1)) {
        return std::make_pair(names_ + sym.st_name, at - sym.st_value);
      }
    }
    return std::nullopt;
  }

 private:
  template <class T>
  const T* at(std::uint64_t offset, std::uint64_t count = 1) const {
    if (offset > size_ || count > (size_ - offset) / sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(base_ + offset);
  }

  void find_tables() {
    const auto* header = at<Elf64_Ehdr>(0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) return;
    const auto* sections = at<Elf64_Shdr>(header->e_shoff, header->e_shnum);
    if (!sections) return;
    for (unsigned i = 0; i < header->e_shnum; ++i) {
      if (sections[i].sh_type != SHT_SYMTAB || sections[i].sh_link >= header->e_shnum) continue;
      const Elf64_Shdr& strings = sections[sections[i].sh_link];
      const std::uint64_t count = sections[i].sh_size / sizeof(Elf64_Sym);
      symbols_ = at<Elf64_Sym>(sections[i].sh_offset, count);
      names_ = at<char>(strings.sh_offset, strings.sh_size);
      if (!symbols_ || !names_) return;
      count_ = count;
      names_size_ = strings.sh_size;
      return;
    }
  }

  const char* base_ = nullptr;
  std::size_t size_ = 0;
  const Elf64_Sym* symbols_ = nullptr;
  std::size_t count_ = 0;
  const char* names_ = nullptr;
  std::size_t names_size_ = 0;
};

// One frame in the C library's text form, "file(function+0x1f) [0x...]", the
// function named from the file's own symbol table when the loader has no
// name for it. `files` keeps the files read so far, by path.
std::string frame_text(void* address, const char* fallback,
                       std::vector<std::pair<std::string, std::unique_ptr<FileSymbols>>>& files) {
  Dl_info info{};
  link_map* map = nullptr;
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || info.dli_sname || !map) {
    return fallback;
  }
  // The main program's link map has an empty name.
  const std::string file = map->l_name && map->l_name[0] ? map->l_name : "/proc/self/exe";
  auto known = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == file; });
  if (known == files.end()) known = files.insert(files.end(), {file, std::make_unique<FileSymbols>(file.c_str())});
  auto found = known->second->function_at(reinterpret_cast<std::uintptr_t>(address) - map->l_addr);
  if (!found) return fallback;
  char offset[48];
  std::snprintf(offset, sizeof offset, "+%#jx) [%p]", static_cast<std::uintmax_t>(found->second), address);
  return std::string(info.dli_fname ? info.dli_fname : "") + "(" + found->first + offset;
}

struct Frames {
  void** at;
  int count;
};

_Unwind_Reason_Code add_frame(_Unwind_Context* context, void* data) {
  auto* frames = static_cast<Frames*>(data);
  if (frames->count >= kMostFrames) return _URC_END_OF_STACK;
  const _Unwind_Ptr ip = _Unwind_GetIP(context);
  if (ip == 0) return _URC_END_OF_STACK;
  frames->at[frames->count++] = reinterpret_cast<void*>(ip);
  return _URC_NO_REASON;
}

// The return addresses on the calling thread's stack, as backtrace() gives
// them. The C library's backtrace() loads the compiler's unwinder library
// on first use; calling the unwinder linked into the program instead keeps
// that from every start (or from a crash, where loading is unsafe).
int collect_frames(void** at) {
  Frames frames{at, 0};
  _Unwind_Backtrace(add_frame, &frames);
  return frames.count;
}

// The stack of the calling thread in the C library's text form, one frame a line.
std::string backtrace_text() {
  void* frames[kMostFrames];
  int count = collect_frames(frames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
  std::vector<std::pair<std::string, std::unique_ptr<FileSymbols>>> files;
  std::string out;
  for (int i = 0; symbols && i < count; ++i) {
    if (i > 0) out += '\n';
    out += frame_text(frames[i], symbols.get()[i], files);
  }
  return out;
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::string report_json(const Failure& failure, std::uint64_t at_ms) {
  nlohmann::ordered_json report;
  report["binary"] = g_program;
  report["message"] = failure.message.value_or("(no message)");
  report["location"] = or_null(failure.location);
  report["thread"] = or_null(thread_name());
  report["backtrace"] = backtrace_text();
  report["version"] = build_info::kVersion;
  report["build"] = build_info::kBuild;
  report["sha"] = std::string(build_info::kCommit);
  report["channel"] = build_info::kChannel;
  report["pid"] = getpid();
  report["at_ms"] = at_ms;
  return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A plain write that replaces any file of that name. A report that could
// not be written whole (a full disk) is removed: an empty or cut-off report
// would only pass for one.
Status write_file(const std::filesystem::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error("opening " + path.string(), errno);
  auto failed = [&](int err) {
    ::unlink(path.c_str());
    return errno_error("writing " + path.string(), err);
  };
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      return failed(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return failed(errno);
  return {};
}

Status save_report(const Failure& failure, std::uint64_t at_ms) {
  std::filesystem::path dir = paths::crashes_dir();
  std::error_code ec;
  // Private like the rest of the home: a report holds what the program saw.
  if (std::filesystem::create_directories(dir, ec)) (void)::chmod(dir.c_str(), 0700);
  if (ec) return errno_error("creating " + dir.string(), ec.value());
  std::string name = std::to_string(at_ms) + "-" + g_program + "-" + std::to_string(getpid()) + ".json";
  return write_file(dir / name, report_json(failure, at_ms));
}

// The text an exception carries: what() of a std::exception, or a thrown
// string; none for any other payload.
std::optional<std::string> exception_text(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
  } catch (...) {
  }
  return std::nullopt;
}

void on_terminate() {
  if (!t_reported) {
    t_reported = true;
    std::optional<std::string> text = exception_text(std::current_exception());
    write_report({text ? std::optional<std::string_view>(*text) : std::nullopt, std::nullopt});
  }
  // The previous handler prints the usual "terminate called ..." text and aborts.
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void on_signal(int sig, siginfo_t*, void*) {
  int saved_errno = errno;
  if (!t_reported) {
    t_reported = true;
    alarm(kSignalWriterSeconds);
    char message[48];
    std::snprintf(message, sizeof message, "signal %d (%s)", sig, signal_name(sig));
    write_report({std::string_view(message), std::nullopt});
    alarm(0);
  }
  // Put the previous action back and raise again: the signal stays blocked
  // until this handler returns, then ends the process (or reaches the
  // previous handler) as it would have without us.
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == sig) sigaction(sig, &g_previous_actions[i], nullptr);
  }
  raise(sig);
  errno = saved_errno;
}

// Gives the calling thread a stack for signal handlers, so that a stack
// overflow is still reported. The memory stays in use until the thread ends.
// It is mapped, not allocated: the allocator would write its header on the
// first page, which then stays resident in every process although only a
// signal ever uses it.
class AltStack {
 public:
  AltStack() {
    void* memory = ::mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackBytes;
    if (sigaltstack(&stack, nullptr) != 0) {
      ::munmap(memory, kAltStackBytes);
      return;
    }
    memory_ = memory;
  }
  ~AltStack() {
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    ::munmap(memory_, kAltStackBytes);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

 private:
  void* memory_ = nullptr;
};

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_previous_actions[i]);
}

}  // namespace

void install(const char* program) {
  if (g_program) return;
  g_program = program;
  static AltStack main_stack;
  g_previous_terminate = std::set_terminate(on_terminate);
  install_signal_handlers();
}

void write_report(const Failure& failure) noexcept {
  if (!g_program) return;
  std::uint64_t at_ms = times::now_ms();
  std::string error;
  try {
    Status saved = save_report(failure, at_ms);
    if (saved) return;
    error = saved.error().text();
  } catch (const std::exception& e) {
    error = e.what();  // out of memory, most likely: the report cannot be built
  }
  std::fprintf(stderr, "%s: could not save the panic report: %s\n", g_program, error.c_str());
}

void set_thread_name(std::string_view name) {
  t_name = std::string(name);
  std::string short_name = t_name.substr(0, 15);
  pthread_setname_np(pthread_self(), short_name.c_str());
}

std::thread spawn(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    set_thread_name(name);
    AltStack stack;
    body();
  });
}

namespace {

struct Detached {
  std::string name;
  std::function<void()> body;
};

void* run_detached(void* arg) noexcept {
  std::unique_ptr<Detached> task(static_cast<Detached*>(arg));
  set_thread_name(task->name);
  AltStack stack;
  task->body();
  return nullptr;
}

}  // namespace

int spawn_detached(std::string name, std::function<void()> body, std::size_t stack_bytes) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) return err;
  const std::size_t least = static_cast<std::size_t>(PTHREAD_STACK_MIN);
  int err = pthread_attr_setstacksize(&attr, std::max(stack_bytes, least));
  if (err == 0) err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto task = std::make_unique<Detached>(Detached{std::move(name), std::move(body)});
  pthread_t thread;
  if (err == 0) err = pthread_create(&thread, &attr, run_detached, task.get());
  pthread_attr_destroy(&attr);
  if (err == 0) task.release();
  return err;
}

}  // namespace crash

// A failed assert() reports through the C library's __assert_fail, whose
// message and place are gone once abort() raises SIGABRT. Providing it here
// lets the report carry them; the text printed and the abort() that follows
// are the C library's own.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept {
  if (!crash::t_reported) {
    crash::t_reported = true;
    std::string message = std::string(function ? function : "") + (function ? ": " : "") + "Assertion `" +
                          assertion + "' failed.";
    std::string location = std::string(file) + ":" + std::to_string(line);
    crash::write_report({std::string_view(message), std::string_view(location)});
  }
  std::fprintf(stderr, "%s%s%s:%u: %s%sAssertion `%s' failed.\n", program_invocation_short_name,
               program_invocation_short_name[0] ? ": " : "", file, line, function ? function : "",
               function ? ": " : "", assertion);
  std::fflush(stderr);
  std::abort();
}
