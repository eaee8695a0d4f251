// plugin-host/component/wasi_fs.cpp: wasi:filesystem. An extension has no
// preopened folder, so it never holds a descriptor; every operation on one,
// whatever handle it names, answers `access` and reaches no file.
#include "plugin-host/component/wasi_functions.h"

namespace sandbox::wasi {
namespace {

using namespace component::types;

constexpr std::string_view kTypes = "wasi:filesystem/types";
// error-code.access: permission denied.
constexpr std::uint64_t kDenied = 0;

// The position in this list is the number the guest receives, so the order must stay: "access" is
// 0, which kDenied relies on, and "would-block" is 1. The type is built on first use and then
// shared.
TypeRef error_code() {
  static const TypeRef t = enumeration(
      "error-code",
      {"access",        "would-block",   "already",       "bad-descriptor",      "busy",
       "deadlock",      "quota",         "exist",         "file-too-large",      "illegal-byte-sequence",
       "in-progress",   "interrupted",   "invalid",       "io",                  "is-directory",
       "loop",          "too-many-links", "message-size", "name-too-long",       "no-device",
       "no-entry",      "no-lock",       "insufficient-memory", "insufficient-space", "not-directory",
       "not-empty",     "not-recoverable", "unsupported", "no-tty",              "no-such-device",
       "overflow",      "not-permitted", "pipe",          "read-only",           "invalid-seek",
       "text-file-busy", "cross-device"});
  return t;
}

// The named types that the signatures in add_fs are built from, kept together so that each is made
// once.
struct FsTypes {
  TypeRef descriptor_type, descriptor_flags, path_flags, open_flags, stat, new_timestamp, entry, advice, hash;
};

// Builds the types on the first call and hands out the same set afterwards.
const FsTypes& fs() {
  static const FsTypes f = [] {
    FsTypes t;
    // Must be set before `stat` and `entry`, which take it as a field type; a TypeRef not yet set
    // is null.
    t.descriptor_type = enumeration("descriptor-type", {"unknown", "block-device", "character-device", "directory",
                                                        "fifo", "symbolic-link", "regular-file", "socket"});
    t.descriptor_flags = flags("descriptor-flags", {"read", "write", "file-integrity-sync", "data-integrity-sync",
                                                    "requested-write-sync", "mutate-directory"});
    t.path_flags = flags("path-flags", {"symlink-follow"});
    // Each name is one bit, in list order, so "create" is 1 and "truncate", the fourth, is 8.
    // Reordering the names would change what the guest's bits mean.
    t.open_flags = flags("open-flags", {"create", "directory", "exclusive", "truncate"});
    TypeRef when = option(datetime());
    t.stat = record("descriptor-stat", {{"type", t.descriptor_type},
                                        {"link-count", u64()},
                                        {"size", u64()},
                                        {"data-access-timestamp", when},
                                        {"data-modification-timestamp", when},
                                        {"status-change-timestamp", when}});
    // A null type marks a case without a payload; only "timestamp" carries a value.
    t.new_timestamp = variant("new-timestamp", {{"no-change", nullptr}, {"now", nullptr}, {"timestamp", datetime()}});
    t.entry = record("directory-entry", {{"type", t.descriptor_type}, {"name", string()}});
    t.advice = enumeration("advice", {"normal", "sequential", "random", "will-need", "dont-need", "no-reuse"});
    t.hash = record("metadata-hash-value", {{"lower", u64()}, {"upper", u64()}});
    return t;
  }();
  return f;
}

// Answers case 1 (error) with payload 0, the index of "access". Neither the arguments nor the ok
// type matter to it, so it serves every function whose result has error-code as its error.
Result<std::vector<Val>> denied(Ctx&, std::vector<Val>&) { return one(err(Val::of(kDenied))); }

// "[method]descriptor.<name>": (borrow<descriptor>, params...) ->
// result<ok, error-code>, refused.
void refuse(Table& t, std::string_view resource, const std::string& name, std::vector<TypeRef> params, TypeRef ok) {
  // The handle is the first parameter of every method, so callers list only what follows it:
  // "stat-at" with {path_flags, str} becomes (borrow<descriptor>, path-flags, string).
  params.insert(params.begin(), borrow(std::string(resource)));
  // No `self` kind is passed, because Kind has none for a descriptor or a directory entry stream.
  // The handle is therefore not checked against a kind, and the guest gets an error-code it can
  // handle instead of a failed call.
  t.add(kTypes, "[method]" + std::string(resource) + "." + name, std::move(params), result(std::move(ok), error_code()),
        denied);
}

}  // namespace

void add_fs(Table& t) {
  // An empty list, the guest's only answer to which folders it may start from; without an entry
  // here it gets no descriptor to begin with.
  t.add("wasi:filesystem/preopens", "get-directories", {}, list(tuple({own("descriptor"), string()})),
        [](Ctx&, std::vector<Val>&) { return one(Val{}); });

  const FsTypes& f = fs();
  constexpr std::string_view d = "descriptor";
  // `size` serves as the type of offsets as well as lengths, all of them u64. `at` is the second
  // descriptor that some operations take besides their own.
  TypeRef str = string(), size = u64(), at = borrow("descriptor");
  // The own<...> ok types here only complete the signature that imports are checked against; the
  // refusal comes before any stream is issued.
  refuse(t, d, "read-via-stream", {size}, own("input-stream"));
  refuse(t, d, "write-via-stream", {size}, own("output-stream"));
  refuse(t, d, "append-via-stream", {}, own("output-stream"));
  // A null ok type means that success would carry no payload.
  refuse(t, d, "advise", {size, size, f.advice}, nullptr);
  refuse(t, d, "sync-data", {}, nullptr);
  refuse(t, d, "get-flags", {}, f.descriptor_flags);
  refuse(t, d, "get-type", {}, f.descriptor_type);
  refuse(t, d, "set-size", {size}, nullptr);
  refuse(t, d, "set-times", {f.new_timestamp, f.new_timestamp}, nullptr);
  refuse(t, d, "read", {size, size}, tuple({bytes(), boolean()}));
  refuse(t, d, "write", {bytes(), size}, size);
  refuse(t, d, "read-directory", {}, own("directory-entry-stream"));
  refuse(t, d, "sync", {}, nullptr);
  refuse(t, d, "create-directory-at", {str}, nullptr);
  refuse(t, d, "stat", {}, f.stat);
  refuse(t, d, "stat-at", {f.path_flags, str}, f.stat);
  refuse(t, d, "set-times-at", {f.path_flags, str, f.new_timestamp, f.new_timestamp}, nullptr);
  // The leading descriptor is added by `refuse`, so `at` here is the one for the new path, and the
  // same holds for "rename-at".
  refuse(t, d, "link-at", {f.path_flags, str, at, str}, nullptr);
  refuse(t, d, "open-at", {f.path_flags, str, f.open_flags, f.descriptor_flags}, own("descriptor"));
  refuse(t, d, "readlink-at", {str}, str);
  refuse(t, d, "remove-directory-at", {str}, nullptr);
  refuse(t, d, "rename-at", {str, at, str}, nullptr);
  refuse(t, d, "symlink-at", {str, str}, nullptr);
  refuse(t, d, "unlink-file-at", {str}, nullptr);
  refuse(t, d, "metadata-hash", {}, f.hash);
  refuse(t, d, "metadata-hash-at", {f.path_flags, str}, f.hash);
  // Added directly rather than through `refuse`, because its type is a plain boolean with no error
  // case to carry a refusal. It answers 0, false, for any two handles.
  t.add(kTypes, "[method]descriptor.is-same-object", {at, at}, boolean(),
        [](Ctx&, std::vector<Val>&) { return one(Val::of(0)); });
  add_foreign_drop(t, kTypes, "descriptor");

  // The ok type is an option inside the result, so the refusal is still the outer error case and
  // not an empty option, which would read as the end of a directory.
  refuse(t, "directory-entry-stream", "read-directory-entry", {}, option(f.entry));
  add_foreign_drop(t, kTypes, "directory-entry-stream");

  // No error of this host is a file system's.
  t.add(kTypes, "filesystem-error-code", {borrow("error")}, option(error_code()),
        [](Ctx&, std::vector<Val>&) { return one(none()); });
}

}  // namespace sandbox::wasi
