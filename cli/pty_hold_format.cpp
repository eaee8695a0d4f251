// The holder's formats: the Spec, the header, exit.json and the receiving half
// of the descriptor hand-over.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/pty_hold.h"

namespace pty_hold {
namespace {

using Json = nlohmann::json;

// Keys of one object each; a key seen twice in the same object is refused,
// since JSON readers disagree on which copy wins.
struct DuplicateWatch {
  // One key list per object still open, the innermost last, so a name is compared only with its
  // siblings: "id" at the top level and "id" inside "env" do not clash, while
  // "env":{"A":"1","A":"2"} does.
  std::vector<std::vector<std::string>> open;
  bool duplicate = false;

  // Called by the parser while it reads, since the finished document no longer shows that a key
  // came twice. Returning true keeps every value; the flag, once set, stays set and parse_spec
  // looks at it at the end.
  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open.emplace_back(); break;
      case Json::parse_event_t::object_end: open.pop_back(); break;
      case Json::parse_event_t::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        for (const std::string& seen : open.back()) duplicate |= seen == key;
        open.back().push_back(key);
        break;
      }
      default: break;
    }
    return true;
  }
};

// The pointer leads into `object`, so it is good only while that document lives.
Result<const Json*> member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return Error(std::string("missing \"") + key + "\"");
  return &*it;
}

Result<std::string> text_member(const Json& object, const char* key) {
  Result<const Json*> value = member(object, key);
  if (!value) return std::move(value).error();
  if (!(*value)->is_string()) return Error(std::string("\"") + key + "\" is not a string");
  return (*value)->get<std::string>();
}

Result<std::uint16_t> size_member(const Json& object, const char* key) {
  Result<const Json*> value = member(object, key);
  if (!value) return std::move(value).error();
  const Json& v = **value;
  // A negative number or one with a fraction is not stored as unsigned and is refused here. The
  // comparison runs on 64 bits before the narrowing, so 65535 passes and 65536 fails instead of
  // wrapping to 0.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFF) {
    return Error(std::string("\"") + key + "\" is not a 16-bit unsigned number");
  }
  return static_cast<std::uint16_t>(v.get<std::uint64_t>());
}

Result<std::vector<std::string>> args_member(const Json& object) {
  Result<const Json*> value = member(object, "args");
  if (!value) return std::move(value).error();
  if (!(*value)->is_array()) return Error("\"args\" is not a list");
  std::vector<std::string> out;
  for (const Json& item : **value) {
    if (!item.is_string()) return Error("\"args\" holds a value that is not a string");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::map<std::string, std::string>> env_member(const Json& object) {
  Result<const Json*> value = member(object, "env");
  if (!value) return std::move(value).error();
  if (!(*value)->is_object()) return Error("\"env\" is not an object");
  std::map<std::string, std::string> out;
  for (const auto& [name, item] : (*value)->items()) {
    if (!item.is_string()) return Error("\"env\" holds a value that is not a string");
    out[name] = item.get<std::string>();
  }
  return out;
}

Result<Spec> read_spec(const Json& doc) {
  if (!doc.is_object()) return Error("not an object");
  Spec spec;
// The return inside the macro leaves read_spec itself, so the first bad key in the order below
// decides the error text.
#define VORO_FIELD(target, expr)                          \
  {                                                       \
    auto got = (expr);                                    \
    if (!got) return std::move(got).error();              \
    target = std::move(got).value();                      \
  }
  VORO_FIELD(spec.id, text_member(doc, "id"));
  VORO_FIELD(spec.program, text_member(doc, "program"));
  VORO_FIELD(spec.args, args_member(doc));
  VORO_FIELD(spec.cwd, text_member(doc, "cwd"));
  VORO_FIELD(spec.env, env_member(doc));
  VORO_FIELD(spec.cols, size_member(doc, "cols"));
  VORO_FIELD(spec.rows, size_member(doc, "rows"));
  VORO_FIELD(spec.socket, text_member(doc, "socket"));
  VORO_FIELD(spec.dir, text_member(doc, "dir"));
#undef VORO_FIELD
  // An absent optional key leaves the default of Spec; one that is present with the wrong type
  // still fails the whole Spec.
  if (auto awaited = doc.find("await_daemon"); awaited != doc.end()) {
    if (!awaited->is_boolean()) return Error("\"await_daemon\" is not true or false");
    spec.await_daemon = awaited->get<bool>();
  }
  if (auto record = doc.find("record"); record != doc.end()) {
    if (!record->is_string()) return Error("\"record\" is not a string");
    spec.record = record->get<std::string>();
    // size() counts bytes, not characters, which is also how the record answer states its length.
    if (spec.record.size() > kRecordLimit) {
      return Error("\"record\" is longer than " + std::to_string(kRecordLimit) + " bytes");
    }
  }
  // Only the hyphenated and the bare form: the braced and URN forms that the
  // protocol's reader also takes never come from a daemon.
  const bool plain_form = spec.id.size() == 32 || spec.id.size() == 36;
  if (!plain_form || !proto::SessionId::parse(spec.id)) return Error("\"id\" is not a UUID");
  return spec;
}

// Shifting makes the byte order the same on every host: 2 is stored as 02 00 00 00.
void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  // The cast comes before the shift: a bare byte would be promoted to a signed int, and 0x80 or
  // more shifted by 24 does not fit there.
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return v;
}

}  // namespace

std::string spec_json(const Spec& spec) {
  // ordered_json keeps the order of insertion, where the plain json type would sort the keys.
  nlohmann::ordered_json doc;
  doc["id"] = spec.id;
  doc["program"] = spec.program;
  doc["args"] = spec.args;
  doc["cwd"] = spec.cwd;
  // Made an object explicitly: with no variables a default value would be written as null, which
  // env_member refuses.
  nlohmann::ordered_json env = nlohmann::ordered_json::object();
  for (const auto& [name, value] : spec.env) env[name] = value;  // std::map: sorted
  doc["env"] = std::move(env);
  doc["cols"] = spec.cols;
  doc["rows"] = spec.rows;
  doc["socket"] = spec.socket;
  doc["dir"] = spec.dir;
  if (spec.await_daemon) doc["await_daemon"] = true;
  if (!spec.record.empty()) doc["record"] = spec.record;
  // Text that is not valid UTF-8 gets replacement characters; the default handler would throw.
  // Such a value therefore does not come back byte for byte.
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Spec> parse_spec(std::string_view text) {
  DuplicateWatch watch;
  // The parser takes its callback by value, so without std::ref a copy would collect the
  // duplicates and `watch` would stay false. With exceptions off, bad JSON comes back as a
  // discarded value.
  Json doc = Json::parse(text, std::ref(watch), /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Error("not JSON");
  if (watch.duplicate) return Error("a key is given twice");
  return read_spec(doc);
}

// Layout by offset: magic at 0, version at 8, pid at 12, id at 16 to 31. The readers below use the
// same offsets, so they change together.
Header Header::make(std::uint32_t pid, const proto::SessionId& id) {
  Header h;
  std::memcpy(h.bytes.data(), kMagic.data(), kMagic.size());
  put_u32(h.bytes.data() + 8, kHeaderVersion);
  put_u32(h.bytes.data() + 12, pid);
  std::memcpy(h.bytes.data() + 16, id.bytes.data(), id.bytes.size());
  return h;
}

// recv_header does not call this, so whoever receives a header has to check it before relying on
// the other fields.
bool Header::magic_ok() const { return std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) == 0; }

std::uint32_t Header::version() const { return get_u32(bytes.data() + 8); }

std::uint32_t Header::pid() const { return get_u32(bytes.data() + 12); }

proto::SessionId Header::id() const {
  proto::SessionId id;
  std::memcpy(id.bytes.data(), bytes.data() + 16, id.bytes.size());
  return id;
}

Result<Received> recv_header(int connection) {
  Received out;
  // Aligned because the CMSG macros read cmsghdr structures straight out of this buffer.
  alignas(cmsghdr) char control[64];
  iovec iov{out.header.bytes.data(), kHeaderSize};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  do {
    // The flag sets close-on-exec as the descriptor arrives, leaving no moment in which a fork and
    // exec elsewhere in the process could inherit it.
    n = ::recvmsg(connection, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error(std::strerror(errno));
  // Descriptors are taken before anything can fail, so none leaks.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the control header, so that part is taken off first: with a 16-byte
    // header, a length of 20 means one descriptor.
    std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      // Copied out rather than read through an int pointer, as CMSG_DATA is not promised to be
      // aligned for it.
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      if (!out.terminal.valid()) {
        out.terminal.reset(fd);
      } else {
        ::close(fd);
      }
    }
  }
  if (n == 0) return Error("end of file");
  std::size_t got = static_cast<std::size_t>(n);
  // A stream socket may deliver the header in pieces: after 20 bytes the remaining 12 are read to
  // offset 20. The descriptor came with the first piece, so plain reads do for the rest.
  if (got < kHeaderSize && !holder::read_exact(connection, out.header.bytes.data() + got, kHeaderSize - got)) {
    return Error(errno != 0 ? std::strerror(errno) : "end of file");
  }
  return out;
}

// The temporary file lies in the same folder, so the rename stays within one file system and a
// reader finds either the former file or the complete new one.
void write_file(const std::filesystem::path& dir, std::string_view name, std::string_view bytes) {
  std::filesystem::path tmp = dir / ("." + std::string(name) + ".tmp");
  // A leftover of an interrupted write may carry a wider mode; start afresh.
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool ok = holder::write_all(fd, bytes.data(), bytes.size());
  // close stands first so that it runs even after a failed write; its own failure counts as a
  // failed write too.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), (dir / std::string(name)).c_str()) != 0) ::unlink(tmp.c_str());
}

// "abc" gives 11 bytes: the magic, 03 00 00 00 and the text. An empty record gives the first 8
// bytes with length 0, so the asker gets an answer either way.
std::string record_answer(std::string_view record) {
  std::string out(kRecordMagic);
  std::uint8_t length[4];
  put_u32(length, static_cast<std::uint32_t>(record.size()));
  out.append(reinterpret_cast<const char*>(length), sizeof(length));
  out.append(record);
  return out;
}

std::string exit_json(std::int32_t code, std::uint64_t at_ms) {
  return "{\"code\":" + std::to_string(code) + ",\"at\":" + std::to_string(at_ms) + "}";
}

}  // namespace pty_hold
