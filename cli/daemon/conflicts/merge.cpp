#include "cli/daemon/conflicts/merge.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "core/git.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace vorod::conflicts {
namespace fs = std::filesystem;

namespace {

std::string trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::optional<std::uint64_t> v = parse_u64(text);
  if (!v || *v > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// Writes `input` whole into `fd` and closes it, from a thread of its own.
// SIGPIPE is blocked there: a git that stops reading makes the write fail,
// never ends the process.
class Writer {
 public:
  Writer(int fd, std::string input) {
    try {
      thread_ = std::thread([fd, input = std::move(input)] {
        (void)runner::write_stdin(fd, input);
        ::close(fd);
      });
    } catch (const std::system_error&) {
      ::close(fd);
      failed_ = true;
    }
  }
  ~Writer() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool failed() const { return failed_; }

 private:
  std::thread thread_;
  bool failed_ = false;
};

// Reads `fd` to its end.
std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A small buffered reader over a pipe.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  // One line with its line feed, or what is left at the end; none at the end.
  Result<std::optional<std::string>> line() {
    std::string out;
    for (;;) {
      if (pos_ == len_ && !fill()) {
        if (error_) return errno_error("git cat-file", error_);
        if (out.empty()) return std::optional<std::string>();
        return std::optional<std::string>(std::move(out));
      }
      const char* start = buf_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      if (nl) {
        std::size_t n = static_cast<const char*>(nl) - start + 1;
        out.append(start, n);
        pos_ += n;
        return std::optional<std::string>(std::move(out));
      }
      out.append(start, len_ - pos_);
      pos_ = len_;
    }
  }
  // Exactly `n` bytes, or an error when the output ends first.
  Result<std::string> exactly(std::uint64_t n) {
    std::string out;
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxBlobText + 1)));
    while (n > 0) {
      if (pos_ == len_ && !fill()) {
        if (error_) return errno_error("git cat-file", error_);
        return Error(i18n::tr("git cat-file ended early"));
      }
      std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, len_ - pos_));
      out.append(buf_ + pos_, take);
      pos_ += take;
      n -= take;
    }
    return out;
  }

 private:
  bool fill() {
    for (;;) {
      ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error_ = errno;
      if (n <= 0) return false;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return true;
    }
  }

  int fd_;
  char buf_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  int error_ = 0;
};

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Git's standard error, read back from the memory file it was written to.
std::string read_back(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return {};
  return read_all(fd);
}

}  // namespace

bool full_hex(std::string_view id) { return git::full_commit_id(id); }

fs::path objects_dir(const fs::path& project) {
  return paths::conflicts_dir() / paths::project_key(project) / "objects";
}

runner::Command git_command(const fs::path& folder, const fs::path& objects, const std::vector<std::string>& alternates) {
  (void)paths::create_folders(objects);
  std::string joined;
  for (const std::string& a : alternates) {
    if (a.find(':') != std::string::npos) {
      joined.clear();
      break;
    }
    if (!joined.empty()) joined += ':';
    joined += a;
  }
  runner::Command c = git::isolated_command(folder);
  c.env->emplace_back("GIT_OBJECT_DIRECTORY", objects.string());
  c.env->emplace_back("GIT_ALTERNATE_OBJECT_DIRECTORIES", joined);
  return c;
}

std::optional<std::string> git_text(const runner::Command& command) {
  Result<runner::Finished> done = runner::run(command);
  if (!done || done->code != 0) return std::nullopt;
  return trim(utf8::sanitize(done->out));
}

Result<std::vector<MergeOutcome>> parse_merge_tree(std::string_view out, std::size_t pairs) {
  const std::string text = utf8::sanitize(out);
  std::vector<std::string_view> fields = split(text, '\0');
  auto unexpected = [](std::string_view what) {
    return Error(i18n::tr("unexpected git merge-tree output: %{what}", {{"what", std::string(what)}}));
  };
  std::vector<MergeOutcome> outcomes;
  std::size_t i = 0;
  while (i < fields.size() && !fields[i].empty()) {
    std::string_view status = fields[i++];
    if (status != "0" && status != "1") return unexpected(status);
    if (i >= fields.size() || fields[i].empty()) return Error(i18n::tr("git merge-tree returned no tree"));
    MergeOutcome outcome;
    outcome.tree = std::string(fields[i++]);
    outcome.clean = status == "1";
    for (; i < fields.size() && !fields[i].empty(); ++i) {
      std::string_view line = fields[i];
      std::size_t tab = line.find('\t');
      if (tab == std::string_view::npos) return unexpected(line);
      std::string_view head = line.substr(0, tab);
      std::size_t space = head.rfind(' ');
      std::optional<std::uint32_t> stage =
          parse_u32(space == std::string_view::npos ? head : head.substr(space + 1));
      if (!stage || *stage < 1 || *stage > 3) return unexpected(line);
      std::string path(line.substr(tab + 1));
      const std::uint8_t bit = static_cast<std::uint8_t>(1u << *stage);
      auto it = std::find_if(outcome.files.begin(), outcome.files.end(),
                             [&](const ConflictedPath& p) { return p.path == path; });
      if (it != outcome.files.end()) {
        it->stages |= bit;
      } else {
        outcome.files.push_back({std::move(path), bit});
      }
    }
    if (i < fields.size()) ++i;  // the empty field that closes the record
    if (!outcome.clean && outcome.files.empty()) {
      return Error(i18n::tr("git merge-tree reported a conflict with no files"));
    }
    outcomes.push_back(std::move(outcome));
  }
  if (outcomes.size() != pairs) {
    // Kept in this wording: the forecast's log lines are not translated.
    return Error("git merge-tree respondeu " + std::to_string(outcomes.size()) + " de " + std::to_string(pairs) +
                 " pares");
  }
  return outcomes;
}

Result<std::vector<MergeOutcome>> merge_tree(const fs::path& folder, const fs::path& objects,
                                             const std::vector<std::string>& alternates,
                                             const std::vector<MergePair>& pairs) {
  std::string input;
  for (const MergePair& p : pairs) {
    for (const std::string* rev : {&p.left, &p.right}) {
      if (!full_hex(*rev)) return Error(i18n::tr("not a commit id: %{rev}", {{"rev", *rev}}));
    }
    input += p.left + ' ' + p.right + '\n';
  }
  // git makes its objects read-only (0444) and their folders as the umask
  // says; in the home they are the user's alone, like every file there.
  struct Settle {
    const fs::path& objects;
    std::int64_t since;
    ~Settle() { paths::make_tree_private(objects, since); }
  } settle{objects, static_cast<std::int64_t>(::time(nullptr)) - 1};
  runner::Command c = git_command(folder, objects, alternates);
  c.args.insert(c.args.end(),
                {"-c", "merge.conflictStyle=diff3", "merge-tree", "--write-tree", "--stdin", "--no-messages"});
  int err = ::memfd_create("git-merge-tree-err", MFD_CLOEXEC);
  if (err < 0) return errno_error("memfd_create", errno);
  Result<runner::Child> child =
      runner::spawn(c, {.in = runner::Stdio::Pipe, .out = runner::Stdio::Pipe, .err_fd = err});
  if (!child) {
    ::close(err);
    return std::move(child).error().context(i18n::tr("failed to run git"));
  }
  int in = child->take_stdin();
  if (in < 0) {
    ::close(err);
    return Error(i18n::tr("no git stdin"));
  }
  Writer writer(in, std::move(input));
  int out_fd = child->take_stdout();
  std::string out = out_fd >= 0 ? read_all(out_fd) : std::string();
  if (out_fd >= 0) ::close(out_fd);
  const int status = child->wait();
  writer.join();
  std::string err_text = read_back(err);
  ::close(err);
  if (status == -1) return errno_error("git merge-tree", errno);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error(i18n::tr("git merge-tree failed: %{err}", {{"err", trim(utf8::sanitize(err_text))}}));
  }
  return parse_merge_tree(out, pairs.size());
}

Result<Blobs> read_blobs(const fs::path& folder, const fs::path& objects, const std::vector<std::string>& alternates,
                         const std::vector<BlobRequest>& requests) {
  Blobs blobs;
  std::vector<const BlobRequest*> sent;
  std::string input;
  for (const BlobRequest& r : requests) {
    if (r.path.find('\n') != std::string::npos || !full_hex(r.rev)) continue;
    sent.push_back(&r);
    input += r.rev + ':' + r.path + '\n';
  }
  if (sent.empty()) return blobs;
  runner::Command c = git_command(folder, objects, alternates);
  c.args.insert(c.args.end(), {"cat-file", "--batch"});
  Result<runner::Child> child = runner::spawn(c, {.in = runner::Stdio::Pipe, .out = runner::Stdio::Pipe});
  if (!child) return std::move(child).error().context(i18n::tr("failed to run git"));
  int in = child->take_stdin();
  if (in < 0) return Error(i18n::tr("no git stdin"));
  Writer writer(in, std::move(input));
  int out_fd = child->take_stdout();
  if (out_fd < 0) return Error(i18n::tr("no git stdout"));
  Reader reader(out_fd);
  auto finish = [&] {
    ::close(out_fd);
    writer.join();
    child->wait();
  };
  for (const BlobRequest* r : sent) {
    Result<std::optional<std::string>> header = reader.line();
    if (!header) {
      finish();
      return std::move(header).error();
    }
    if (!*header) break;
    if (!utf8::valid(**header)) {
      finish();
      return Error(i18n::tr("unexpected git cat-file output"));
    }
    const std::string line = trim(**header);
    std::vector<std::string_view> words = split(line, ' ');
    if (words.size() != 3) continue;
    const std::uint64_t size = parse_u64(words[2]).value_or(0);
    Result<std::string> content = reader.exactly(size + 1);
    if (!content) {
      finish();
      return std::move(content).error();
    }
    if (words[1] != "blob") continue;
    content->pop_back();
    BlobText blob;
    if (content->find('\0') != std::string::npos) {
      blob.kind = BlobText::Kind::Binary;
    } else if (content->size() > kMaxBlobText) {
      blob.kind = BlobText::Kind::TooLarge;
    } else {
      blob.text = utf8::sanitize(*content);
    }
    blobs[{r->rev, r->path}] = std::move(blob);
  }
  finish();
  return blobs;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_git_version(std::string_view text) {
  const std::string clean = utf8::sanitize(text);
  std::vector<std::string> words;
  std::string word;
  for (char ch : clean) {
    if (std::isspace(static_cast<unsigned char>(ch))) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += ch;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (words.size() < 3) return std::nullopt;
  std::vector<std::string_view> pieces = split(words[2], '.');
  if (pieces.size() < 2) return std::nullopt;
  std::optional<std::uint32_t> major = parse_u32(pieces[0]);
  std::optional<std::uint32_t> minor = parse_u32(pieces[1]);
  if (!major || !minor) return std::nullopt;
  return std::pair{*major, *minor};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> git_version() {
  runner::Command c;
  c.program = "git";
  c.args = {"--version"};
  Result<runner::Finished> done = runner::run(c);
  if (!done) return std::nullopt;
  return parse_git_version(done->out);
}

std::string version_text(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& version) {
  if (!version) return "None";
  return "Some((" + std::to_string(version->first) + ", " + std::to_string(version->second) + "))";
}

bool version_ok(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& version) {
  return version && (version->first > 2 || (version->first == 2 && version->second >= 39));
}

bool is_generated_file(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  static constexpr std::string_view kNames[] = {
      "go.sum",        "uv.lock",        "bun.lock",         "bun.lockb",        "yarn.lock",
      "Cargo.lock",    "poetry.lock",    "Gemfile.lock",     "composer.lock",    "pnpm-lock.yaml",
      "Package.resolved", "package-lock.json", "npm-shrinkwrap.json"};
  for (std::string_view n : kNames) {
    if (name == n) return true;
  }
  if (name.ends_with(".snap")) return true;
  return path.find("__snapshots__/") != std::string_view::npos;
}

namespace {

enum class Marker { None, Start, Ancestor, Separator, End };

Marker marker_of(std::string_view line) {
  auto is = [&](char ch) {
    if (line.size() < 7 || line.find_first_not_of(ch) < 7) return false;
    return line.size() == 7 || line[7] == ' ';
  };
  if (is('<')) return Marker::Start;
  if (is('|')) return Marker::Ancestor;
  if (is('>')) return Marker::End;
  if (line == "=======") return Marker::Separator;
  return Marker::None;
}

}  // namespace

std::vector<ParsedHunk> parse_hunks(std::string_view text) {
  std::vector<std::string_view> lines = split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  enum class State { Outside, SideA, Ancestor, SideB } state = State::Outside;
  std::vector<ParsedHunk> out;
  ParsedHunk current;
  std::vector<std::string> buffer;
  std::uint32_t counter = 0;
  for (std::string_view raw : lines) {
    std::string_view line = raw;
    if (line.ends_with('\r')) line.remove_suffix(1);
    const Marker m = marker_of(line);
    switch (state) {
      case State::Outside:
        if (m == Marker::Start) {
          current = ParsedHunk{};
          current.line = counter + 1;
          const std::size_t keep = std::min<std::size_t>(3, buffer.size());
          current.before.assign(buffer.end() - static_cast<std::ptrdiff_t>(keep), buffer.end());
          state = State::SideA;
          break;
        }
        if (!out.empty() && out.back().after.size() < 3 && buffer.size() <= 2) out.back().after.emplace_back(line);
        buffer.emplace_back(line);
        ++counter;
        if (buffer.size() >= 13) buffer.erase(buffer.begin(), buffer.end() - 3);
        break;
      case State::SideA:
        if (m == Marker::Ancestor) {
          state = State::Ancestor;
        } else if (m == Marker::Separator) {
          state = State::SideB;
        } else {
          current.a.emplace_back(line);
          ++counter;
        }
        break;
      case State::Ancestor:
        if (m == Marker::Separator) {
          state = State::SideB;
        } else {
          current.ancestor.emplace_back(line);
        }
        break;
      case State::SideB:
        if (m == Marker::End) {
          out.push_back(std::move(current));
          buffer.clear();
          state = State::Outside;
        } else {
          current.b.emplace_back(line);
        }
        break;
    }
  }
  return out;
}

void classify(const std::vector<MergeOutcome>& outcomes, const Blobs& blobs, std::vector<PairResult>& out) {
  for (const MergeOutcome& o : outcomes) {
    PairResult r;
    if (!o.clean) {
      for (const ConflictedPath& p : o.files) {
        if (is_generated_file(p.path)) {
          r.generated.push_back(p.path);
          continue;
        }
        if (!(p.stages & kStage2) || !(p.stages & kStage3)) {
          r.files.push_back({p.path, PairFileKind::Deleted, 0});
          continue;
        }
        auto it = blobs.find({o.tree, p.path});
        if (it == blobs.end() || it->second.kind == BlobText::Kind::TooLarge) {
          r.files.push_back({p.path, PairFileKind::Lines, 1});
          continue;
        }
        if (it->second.kind == BlobText::Kind::Binary) {
          r.files.push_back({p.path, PairFileKind::Binary, 0});
          continue;
        }
        std::vector<ParsedHunk> hunks = parse_hunks(it->second.text);
        const bool adjacent = !hunks.empty() && (p.stages & kStage1) &&
                              std::all_of(hunks.begin(), hunks.end(), [](const ParsedHunk& h) { return h.ancestor.empty(); });
        if (adjacent) {
          r.adjacent.push_back(p.path);
        } else {
          r.files.push_back({p.path, PairFileKind::Lines, std::max<std::uint32_t>(1, static_cast<std::uint32_t>(hunks.size()))});
        }
      }
    }
    out.push_back(std::move(r));
  }
}

}  // namespace vorod::conflicts
