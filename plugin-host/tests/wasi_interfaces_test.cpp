// WASI 0.2 as the host offers it to one call, over a byte buffer as the
// guest's memory: every interface's main paths and refusals, handle misuse,
// the call clock's timers and standard output into the call's Printed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin-host/component/binary.h"
#include "plugin-host/component/wasi.h"
#include "plugin-host/tests/buffer_guest.h"
#include "plugin-host/tests/fixtures.h"

namespace {

using namespace std::chrono_literals;
using host_test::BufferGuest;
using sandbox::Value;
using Clock = std::chrono::steady_clock;

// Many checks below read at fixed offsets from here, as the component model lays values out. A
// result or option starts with a one-byte case number, 0 for ok or none, and its payload follows
// at the payload's alignment: +8 when it holds a 64-bit number, +4 for a pointer or handle, +1 for
// a bare enum. A list is its pointer at +0 and its length at +4.
constexpr std::uint32_t kRet = 64;  // where answers through memory go

// The host's state for one call together with the guest memory it works on. Handles start at 1 in
// each new one, which the expected error texts rely on. The constructor's lambda captures this, so
// an object must stay where it was made.
struct WasiCall {
  Clock::time_point start = Clock::now();
  // Members are initialised in the order they are declared: this needs start above it, and state
  // below needs this.
  Clock::time_point deadline = start + 10s;
  sandbox::Printed out, err;
  sandbox::State state{deadline, nullptr};
  BufferGuest g;
  std::vector<Clock::time_point> slept;  // what the timers waited for

  WasiCall() {
    state.wasi = std::make_shared<sandbox::wasi::Resources>(out, err, sandbox::CallClock(start, deadline));
    // Replaces the real wait by a record of the time asked for. Tests can use ten-minute timers
    // without sleeping and then check when the host meant to wake.
    state.wasi->sleep_until = [this](Clock::time_point until) { slept.push_back(until); };
  }

  // The core arguments of `fn`, all zero but those in `set` (by position),
  // with the return pointer kRet when its answer goes through memory.
  std::vector<Value> flat(std::string_view iface, std::string_view fn, std::vector<std::uint64_t> set = {}) {
    // An unknown name marks the test as failed but does not stop it; the argument list then stays
    // empty.
    const component::FuncType* f = sandbox::wasi::find(iface, fn);
    if (!f) ADD_FAILURE() << "no " << fn << " in " << iface;
    std::vector<Value> out;
    if (f) {
      for (const auto& p : f->params) {
        for (Value::Type t : component::flatten(*p)) out.push_back(Value{t, 0});
      }
      // Too many flat parameters are passed as a single pointer to memory instead. This has to
      // come before the return pointer is added, since that one is not part of the count.
      if (out.size() > component::kMaxFlatParams) out.assign(1, Value{Value::Type::i32, 0});
      if (f->result && component::flatten(*f->result).size() > component::kMaxFlatResults) {
        out.push_back(Value{Value::Type::i32, kRet});
      }
    }
    // Replaces values from the front, so the return pointer at the end stays kRet when fewer
    // values are given. For open-at, six values fill the handle, the path flags, the path's
    // pointer and length and two sets of flags, and kRet remains seventh. Values beyond the
    // signature are ignored.
    for (std::size_t i = 0; i < set.size() && i < out.size(); ++i) out[i].bits = set[i];
    return out;
  }

  // Makes the call just as a guest would, with flat core arguments. An error here means the whole
  // call fails; a refusal the guest can handle comes back as a success with an error case in
  // memory.
  Result<std::vector<Value>> call(std::string_view iface, std::string_view fn, std::vector<std::uint64_t> set = {}) {
    return sandbox::wasi::call(state, g, iface, fn, flat(iface, fn, std::move(set)));
  }

  // A handle from a function that answers one.
  std::uint32_t handle(std::string_view iface, std::string_view fn, std::vector<std::uint64_t> set = {}) {
    auto r = call(iface, fn, std::move(set));
    EXPECT_TRUE(r && r->size() == 1) << (r ? "" : r.error().text());
    // A failed call yields 0 after the failure has been recorded, so the caller can go on without
    // reading an empty list.
    return r && r->size() == 1 ? std::uint32_t(r->at(0).bits) : 0;
  }
  std::uint32_t stdout_handle() { return handle("wasi:cli/stdout@0.2.0", "get-stdout"); }
  std::uint32_t timer(std::uint64_t ns) { return handle("wasi:clocks/monotonic-clock@0.2.0", "subscribe-duration", {ns}); }

  std::uint8_t byte(std::uint32_t at) const { return g.mem.at(at); }
  std::uint64_t u64_at(std::uint32_t at) const {
    std::uint64_t v;
    // Copying avoids any demand on the address's alignment. Guest memory is little-endian, so this
    // relies on a host that is too.
    std::memcpy(&v, g.mem.data() + at, 8);
    return v;
  }
  // Writes `text` into guest memory and answers its pointer.
  std::uint32_t put(std::string_view text) {
    // Hands out memory by moving g.next forward with 8 bytes to spare: "hello" moves it by 13. The
    // buffer grows before the text is written, and growing may move it, so a pointer from
    // g.mem.data() must be fetched anew after each put.
    std::uint32_t at = g.next;
    g.next += std::uint32_t(text.size()) + 8;
    if (g.next > g.mem.size()) g.mem.resize(g.next);
    return g.put(at, text);
  }
};

// The interfaces at the versions toolchains name them.
constexpr std::string_view kStreams = "wasi:io/streams@0.2.0";
// The patch version differs from the streams' on purpose of the tests below: handles made through
// one version are accepted by the other.
constexpr std::string_view kPoll = "wasi:io/poll@0.2.3";
constexpr std::string_view kFs = "wasi:filesystem/types@0.2.0";

TEST(Wasi, AnswersEveryInterfaceAsTheSandboxAllows) {
  struct Row {
    // One behaviour, named for the trace, with its check. Each check gets a WasiCall of its own.
    const char* what;
    std::function<void(WasiCall&)> check;
  };
  const std::vector<Row> rows = {
      {"stdout is writable and always has room",
       [](WasiCall& c) {
         std::uint32_t h = c.stdout_handle();
         ASSERT_TRUE(c.call(kStreams, "[method]output-stream.check-write", {h}));
         EXPECT_EQ(c.byte(kRet), 0);
         // The number of bytes the guest may write next, given as the ok payload.
         EXPECT_EQ(c.u64_at(kRet + 8), 65536u);
         ASSERT_TRUE(c.call(kStreams, "[method]output-stream.flush", {h}));
         EXPECT_EQ(c.byte(kRet), 0);
         auto p = c.call(kStreams, "[method]output-stream.subscribe", {h});
         ASSERT_TRUE(p);
         // The pollable of an output stream is ready at once, since the stream takes bytes at any
         // time.
         auto ready = c.call(kPoll, "[method]pollable.ready", {p->at(0).bits});
         ASSERT_TRUE(ready);
         EXPECT_EQ(ready->at(0).bits, 1u);
       }},
      {"stdout and stderr write into their own buffers",
       [](WasiCall& c) {
         std::uint32_t out = c.stdout_handle(), err = c.handle("wasi:cli/stderr@0.2.12", "get-stderr");
         std::uint32_t text = c.put("hello");
         ASSERT_TRUE(c.call(kStreams, "[method]output-stream.blocking-write-and-flush", {out, text, 5}));
         EXPECT_EQ(c.byte(kRet), 0);
         ASSERT_TRUE(c.call(kStreams, "[method]output-stream.write", {err, text, 4}));
         ASSERT_TRUE(c.call(kStreams, "[method]output-stream.blocking-write-zeroes-and-flush", {err, 2}));
         EXPECT_EQ(c.out.contents().bytes, "hello");
         // The explicit length is needed: without it the string would end at the first of the two
         // zero bytes.
         EXPECT_EQ(c.err.contents().bytes, std::string("hell\0\0", 6));
       }},
      {"stdin is closed",
       [](WasiCall& c) {
         std::uint32_t in = c.handle("wasi:cli/stdin@0.2.0", "get-stdin");
         for (const char* fn : {"[method]input-stream.read", "[method]input-stream.blocking-read",
                                "[method]input-stream.skip"}) {
           // Clears what the previous round left. That was also a 1, so without this a function
           // that wrote nothing would pass.
           c.g.mem[kRet] = 9;
           ASSERT_TRUE(c.call(kStreams, fn, {in, 100}));
           EXPECT_EQ(c.byte(kRet), 1) << fn;
           // Where the error lies depends on the ok payload: a read answers a list, which aligns
           // to 4, and skip answers a 64-bit count, which aligns to 8.
           EXPECT_EQ(c.byte(kRet + (std::string_view(fn).ends_with("skip") ? 8 : 4)), 1) << fn;  // closed
         }
         std::uint32_t out = c.stdout_handle();
         ASSERT_TRUE(c.call(kStreams, "[method]output-stream.splice", {out, in, 10}));
         EXPECT_EQ(c.byte(kRet), 1);
         EXPECT_TRUE(c.g.calls.empty());  // nothing was allocated in the guest
       }},
      {"no environment, arguments or working folder",
       [](WasiCall& c) {
         constexpr std::string_view env = "wasi:cli/environment@0.2.0";
         for (const char* fn : {"get-environment", "get-arguments"}) {
           // Filled with ones first, so that a length of zero must have been written by the host.
           std::memset(c.g.mem.data() + kRet, 0xff, 8);
           ASSERT_TRUE(c.call(env, fn));
           EXPECT_EQ(c.g.u32_at(kRet + 4), 0u) << fn;
         }
         c.g.mem[kRet] = 1;
         ASSERT_TRUE(c.call(env, "initial-cwd"));
         EXPECT_EQ(c.byte(kRet), 0);
       }},
      {"no preopened folders",
       [](WasiCall& c) {
         std::memset(c.g.mem.data() + kRet, 0xff, 8);
         ASSERT_TRUE(c.call("wasi:filesystem/preopens@0.2.0", "get-directories"));
         EXPECT_EQ(c.g.u32_at(kRet + 4), 0u);
       }},
      {"opening a file is refused, whatever handle names the folder",
       [](WasiCall& c) {
         std::uint32_t h = c.stdout_handle(), path = c.put("/etc/passwd");
         // The handle is standard output's and no folder at all. The guest still gets an ordinary
         // error code that it can handle, not a failed call. The 11 is the path's length in bytes.
         ASSERT_TRUE(c.call(kFs, "[method]descriptor.open-at", {h, 1, path, 11, 1, 3}));
         EXPECT_EQ(c.byte(kRet), 1);
         EXPECT_EQ(c.byte(kRet + 4), 0);  // error-code.access
         ASSERT_TRUE(c.call(kFs, "[method]descriptor.stat", {h}));
         EXPECT_EQ(c.byte(kRet), 1);
         // The ok payload of stat holds 64-bit numbers, so the error code sits at +8 here instead
         // of +4.
         EXPECT_EQ(c.byte(kRet + 8), 0);
         ASSERT_TRUE(c.call(kFs, "[method]descriptor.write", {h, path, 4, 0}));
         EXPECT_EQ(c.byte(kRet), 1);
       }},
      {"sockets and name lookups are refused",
       [](WasiCall& c) {
         for (const auto& [iface, fn] : std::vector<std::pair<std::string_view, std::string_view>>{
                  {"wasi:sockets/tcp-create-socket@0.2.0", "create-tcp-socket"},
                  {"wasi:sockets/udp-create-socket@0.2.0", "create-udp-socket"}}) {
           ASSERT_TRUE(c.call(iface, fn, {0}));
           EXPECT_EQ(c.byte(kRet), 1) << fn;
           EXPECT_EQ(c.byte(kRet + 4), 1) << fn;  // error-code.access-denied
         }
         std::uint32_t network = c.handle("wasi:sockets/instance-network@0.2.0", "instance-network");
         std::uint32_t name = c.put("example.com");
         ASSERT_TRUE(c.call("wasi:sockets/ip-name-lookup@0.2.0", "resolve-addresses", {network, name, 11}));
         EXPECT_EQ(c.byte(kRet), 1);
         EXPECT_EQ(c.byte(kRet + 4), 1);
         // A connect with any handle as the socket: refused, nothing reached.
         ASSERT_TRUE(c.call("wasi:sockets/tcp@0.2.0", "[method]tcp-socket.start-connect", {network, network, 0, 443}));
         EXPECT_EQ(c.byte(kRet), 1);
         // This result has no ok payload and its error is a one-byte enum, so the code follows the
         // case number directly.
         EXPECT_EQ(c.byte(kRet + 1), 1);
         // The network is a real handle, although nothing can be reached with it, and the guest
         // must be able to drop it.
         ASSERT_TRUE(c.call("wasi:sockets/network@0.2.0", "[resource-drop]network", {network}));
       }},
      {"terminals are none",
       [](WasiCall& c) {
         for (const auto& [iface, fn] : std::vector<std::pair<std::string_view, std::string_view>>{
                  {"wasi:cli/terminal-stdin@0.2.0", "get-terminal-stdin"},
                  {"wasi:cli/terminal-stdout@0.2.0", "get-terminal-stdout"},
                  {"wasi:cli/terminal-stderr@0.2.0", "get-terminal-stderr"}}) {
           c.g.mem[kRet] = 1;
           ASSERT_TRUE(c.call(iface, fn));
           EXPECT_EQ(c.byte(kRet), 0) << fn;
         }
       }},
      {"random bytes, numbers and seeds",
       [](WasiCall& c) {
         ASSERT_TRUE(c.call("wasi:random/random@0.2.0", "get-random-bytes", {32}));
         EXPECT_EQ(c.g.u32_at(kRet + 4), 32u);
         ASSERT_EQ(c.g.calls.size(), 1u);
         // Entry 3 of the guest's allocation call is the new size: the host asked for all 32 bytes
         // in one allocation.
         EXPECT_EQ(c.g.calls[0][3], 32u);
         ASSERT_TRUE(c.call("wasi:random/insecure@0.2.0", "get-insecure-random-bytes", {0}));
         EXPECT_EQ(c.g.u32_at(kRet + 4), 0u);
         auto a = c.call("wasi:random/random@0.2.0", "get-random-u64");
         auto b = c.call("wasi:random/insecure@0.2.0", "get-insecure-random-u64");
         ASSERT_TRUE(a && b);
         // Two separate draws of 64 bits; a match by chance is one in 2^64.
         EXPECT_NE(a->at(0).bits, b->at(0).bits);
         ASSERT_TRUE(c.call("wasi:random/insecure-seed@0.2.0", "insecure-seed"));
         EXPECT_NE(c.u64_at(kRet), c.u64_at(kRet + 8));
       }},
      {"the wall clock is the real one",
       [](WasiCall& c) {
         ASSERT_TRUE(c.call("wasi:clocks/wall-clock@0.2.0", "now"));
         // The host's clock is read after the guest's call, so the guest's seconds cannot be
         // later. The lower bound leaves a minute for a slow machine.
         auto now = std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch());
         EXPECT_LE(c.u64_at(kRet), std::uint64_t(now.count()));
         EXPECT_GE(c.u64_at(kRet), std::uint64_t(now.count()) - 60);
         EXPECT_LT(c.g.u32_at(kRet + 8), 1'000'000'000u);
       }},
      {"the monotonic clock is the call's",
       [](WasiCall& c) {
         auto now = c.call("wasi:clocks/monotonic-clock@0.2.0", "now");
         ASSERT_TRUE(now);
         // Time is counted in nanoseconds from the call's start, and 10'000'000'000 of them are
         // the ten seconds up to its deadline.
         EXPECT_LT(now->at(0).bits, std::uint64_t(10'000'000'000));  // never the host's uptime
         auto res = c.call("wasi:clocks/monotonic-clock@0.2.0", "resolution");
         ASSERT_TRUE(res);
         EXPECT_EQ(res->at(0).bits, 1u);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh call for each row, so no handle, output or memory carries over.
    WasiCall c;
    row.check(c);
  }
}

TEST(Wasi, RefusesWhatItDoesNotOffer) {
  WasiCall c;
  // In turn: an unknown function, another minor version, no version, an interface that is not
  // offered, and the plugin's own host interface, which is not part of WASI.
  const std::vector<std::pair<std::string_view, std::string_view>> missing = {
      {"wasi:io/streams@0.2.0", "[method]output-stream.nope"},
      {"wasi:io/streams@0.3.0", "[method]output-stream.write"},
      {"wasi:io/streams", "[method]output-stream.write"},
      {"wasi:http/types@0.2.0", "[method]fields.get"},
      {"voro:plugin/host@0.1.0", "log"},
  };
  for (const auto& [iface, fn] : missing) {
    EXPECT_EQ(sandbox::wasi::find(iface, fn), nullptr) << iface << " " << fn;
    // The name is looked up before the arguments matter, so an empty list is enough to get the
    // refusal.
    auto r = sandbox::wasi::call(c.state, c.g, iface, fn, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Voro offers no " + std::string(fn) + " in " + std::string(iface));
  }
  // A later patch of 0.2 is still found; the version has to match in its first two numbers.
  EXPECT_NE(sandbox::wasi::find("wasi:io/streams@0.2.12", "[method]output-stream.write"), nullptr);
}

TEST(Wasi, RefusesAHugeRandomLengthBeforeAllocating) {
  // 64 << 20 is 67'108'864, so the first length is one byte over the limit. The last is the
  // largest 64-bit number, where arithmetic on the length could wrap round to something small.
  for (std::uint64_t len : {std::uint64_t(64 << 20) + 1, std::uint64_t(1) << 40, ~std::uint64_t(0)}) {
    WasiCall c;
    auto r = c.call("wasi:random/random@0.2.0", "get-random-bytes", {len});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "get-random-bytes asked for " + std::to_string(len) + " bytes, more than the 64 MB a call's memory may hold");
    EXPECT_TRUE(c.g.calls.empty());
    EXPECT_FALSE(c.call("wasi:random/insecure@0.2.0", "get-insecure-random-bytes", {len}));
  }
}

TEST(Wasi, ExitEndsTheCallWithItsStatus) {
  struct Row {
    std::string_view fn;
    std::uint64_t arg;
    std::uint8_t status;
  };
  // The argument of exit is a result, so 0 is ok and 1 is an error, and those become the status.
  // exit-with-code takes the status itself.
  for (const Row& row : {Row{"exit", 0, 0}, Row{"exit", 1, 1}, Row{"exit-with-code", 3, 3}}) {
    WasiCall c;
    auto r = c.call("wasi:cli/exit@0.2.0", row.fn, {row.arg});
    // An exit reaches the caller as an error even when the status is 0, because that is what stops
    // the guest. The caller has to ask exited() before it treats the error as a failure.
    ASSERT_FALSE(r);
    EXPECT_EQ(sandbox::wasi::exited(r.error()), row.status);
    // Wrapping the error in context on its way up must not lose the status.
    EXPECT_EQ(sandbox::wasi::exited(r.error().context("calling on-event")), row.status);
  }
  EXPECT_EQ(sandbox::wasi::exited(Error("unreachable executed")), std::nullopt);
  // An error with a system error number also carries a number, which must not be taken for an exit
  // status.
  EXPECT_EQ(sandbox::wasi::exited(errno_error("read", 5)), std::nullopt);
}

TEST(Wasi, HandleMisuseFailsTheCall) {
  struct Row {
    const char* what;
    std::function<Result<std::vector<Value>>(WasiCall&)> misuse;
    // Two layers speak here. Texts that begin "the arguments of" come from reading the handles,
    // when one is unknown or was dropped; "is not a" texts come from checking the kind of a live
    // one.
    std::string error;
  };
  const std::vector<Row> rows = {
      {"an unissued handle",
       [](WasiCall& c) { return c.call(kStreams, "[method]output-stream.check-write", {7}); },
       "the arguments of [method]output-stream.check-write: unknown handle 7"},
      {"a double drop",
       [](WasiCall& c) {
         // The first handle of a fresh call, hence the 1 in the expected text. Its number is
         // remembered as dropped, which keeps the message apart from the one for a handle that was
         // not issued.
         std::uint32_t p = c.timer(0);
         EXPECT_TRUE(c.call(kPoll, "[resource-drop]pollable", {p}));
         return c.call(kPoll, "[resource-drop]pollable", {p});
       },
       "the arguments of [resource-drop]pollable: handle 1 was already dropped"},
      {"a borrow after drop",
       [](WasiCall& c) {
         std::uint32_t p = c.timer(0);
         EXPECT_TRUE(c.call(kPoll, "[resource-drop]pollable", {p}));
         return c.call(kPoll, "[method]pollable.ready", {p});
       },
       "the arguments of [method]pollable.ready: handle 1 was already dropped"},
      {"a stream where a pollable belongs",
       [](WasiCall& c) { return c.call(kPoll, "[method]pollable.block", {c.stdout_handle()}); },
       "handle 1 of [method]pollable.block is not a pollable"},
      {"a stream dropped as a descriptor",
       [](WasiCall& c) { return c.call(kFs, "[resource-drop]descriptor", {c.stdout_handle()}); },
       "handle 1 of [resource-drop]descriptor is not a descriptor"},
      {"a pollable dropped as a stream",
       [](WasiCall& c) { return c.call(kStreams, "[resource-drop]output-stream", {c.timer(0)}); },
       "handle 1 of [resource-drop]output-stream is not an output-stream"},
      {"a terminal, which never exists",
       [](WasiCall& c) {
         return c.call("wasi:cli/terminal-output@0.2.0", "[resource-drop]terminal-output", {c.stdout_handle()});
       },
       "handle 1 of [resource-drop]terminal-output is not a terminal-output"},
      {"a stream spliced from a pollable",
       [](WasiCall& c) {
         std::uint32_t out = c.stdout_handle();
         // Both handles are live, but the source is of the wrong kind. The output stream alone
         // passes.
         return c.call(kStreams, "[method]output-stream.splice", {out, c.timer(0), 1});
       },
       "the source of splice: not an input-stream"},
      {"poll with nothing to wait for", [](WasiCall& c) { return c.call(kPoll, "poll", {0, 0}); },
       "poll was given no pollables"},
      {"poll with a stream in its list",
       [](WasiCall& c) {
         // A poll list is an array of four-byte handles, so one entry takes four bytes. The handle
         // is written into guest memory, because poll reads it from there.
         std::uint32_t list = c.put(std::string(4, '\0'));
         std::uint32_t h = c.stdout_handle();
         std::memcpy(c.g.mem.data() + list, &h, 4);
         return c.call(kPoll, "poll", {list, 1});
       },
       "entry 0 of poll's list: not a pollable"},
      {"poll with a list longer than any call may hold",
       [](WasiCall& c) { return c.call(kPoll, "poll", {4096, 1'000'001}); },
       "poll was given a list of 1000001 entries, more than the 1000000 it takes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    WasiCall c;
    auto r = row.misuse(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), row.error);
  }
}

TEST(Wasi, AWrongDropLeavesTheHandleAsItWas) {
  WasiCall c;
  std::uint32_t h = c.stdout_handle();
  // The kind must be checked before the handle is removed. If the order were reversed, the failed
  // drop would lose the stream and the calls below would fail.
  EXPECT_FALSE(c.call(kPoll, "[resource-drop]pollable", {h}));
  EXPECT_FALSE(c.call(kFs, "[resource-drop]descriptor", {h}));
  EXPECT_TRUE(c.call(kStreams, "[method]output-stream.check-write", {h}));
  EXPECT_TRUE(c.call(kStreams, "[resource-drop]output-stream", {h}));
  // The resource and the guest's handle to it are held in two places, and a proper drop has to
  // clear both.
  EXPECT_EQ(c.state.wasi->size(), 0u);
  EXPECT_EQ(c.g.table.live(), 0u);
}

TEST(Wasi, ACallHoldsAtMostAMillionResources) {
  sandbox::Printed out, err;
  sandbox::wasi::Resources res(out, err, sandbox::CallClock(Clock::now(), Clock::now() + 10s));
  // Fills the table directly, up to the exact limit, where each add must still succeed.
  for (std::size_t i = 0; i < sandbox::wasi::kMaxResources; ++i) {
    ASSERT_TRUE(res.add({sandbox::wasi::Kind::pollable, nullptr, {}}));
  }
  auto full = res.add({sandbox::wasi::Kind::pollable, nullptr, {}});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "the call already holds 1000000 resources, the most it may");
  // Removing one makes room for one more. Number 2 is still in use, so the new resource must get
  // some other number.
  res.remove(1);
  auto again = res.add({sandbox::wasi::Kind::pollable, nullptr, {}});
  ASSERT_TRUE(again);
  EXPECT_NE(*again, 2u);  // a live one is never handed out twice
}

TEST(Wasi, ATenMinuteTimerEndsAtTheCallsDeadline) {
  WasiCall c;
  // 600 seconds in nanoseconds, far past the call's ten-second deadline.
  std::uint32_t p = c.timer(600'000'000'000);
  std::uint32_t list = c.put(std::string(4, '\0'));
  std::memcpy(c.g.mem.data() + list, &p, 4);
  ASSERT_TRUE(c.call(kPoll, "poll", {list, 1}));
  ASSERT_EQ(c.slept.size(), 1u);
  // The wait is cut to 60 ms past the deadline and not to the deadline itself.
  EXPECT_EQ(c.slept[0], c.deadline + 60ms);
  EXPECT_EQ(c.g.u32_at(kRet + 4), 1u);
  // The answer is a list of positions, so kRet holds a pointer to the list and its first entry is
  // 0, the timer's place in the input.
  EXPECT_EQ(c.g.u32_at(c.g.u32_at(kRet)), 0u);

  // Blocking on it, and on a timer past the deadline by instant, ends there too.
  ASSERT_TRUE(c.call(kPoll, "[method]pollable.block", {c.timer(600'000'000'000)}));
  // The largest 64-bit instant does not fit a signed 64-bit count of nanoseconds, so it must be
  // limited rather than simply added to the start.
  std::uint32_t at = c.handle("wasi:clocks/monotonic-clock@0.2.0", "subscribe-instant", {~std::uint64_t(0)});
  ASSERT_TRUE(c.call(kPoll, "[method]pollable.block", {at}));
  ASSERT_EQ(c.slept.size(), 3u);
  EXPECT_EQ(c.slept[1], c.deadline + 60ms);
  EXPECT_EQ(c.slept[2], c.deadline + 60ms);
}

TEST(Wasi, PollAnswersTheReadyOnesWithoutWaiting) {
  WasiCall c;
  std::uint32_t later = c.timer(600'000'000'000), now = c.timer(0);
  std::uint32_t stream = c.handle(kStreams, "[method]output-stream.subscribe", {c.stdout_handle()});
  std::uint32_t list = c.put(std::string(12, '\0'));
  // Writes the three handles one after another, at list, list + 4 and list + 8. Their order sets
  // the positions 0, 1 and 2 that poll answers with.
  for (std::uint32_t i = 0; std::uint32_t h : {later, now, stream}) {
    std::memcpy(c.g.mem.data() + list + 4 * i++, &h, 4);
  }
  ASSERT_TRUE(c.call(kPoll, "poll", {list, 3}));
  EXPECT_TRUE(c.slept.empty());
  ASSERT_EQ(c.g.u32_at(kRet + 4), 2u);
  std::uint32_t ready = c.g.u32_at(kRet);
  // The answers are positions in the list, not handles: the timer of zero at 1 and the stream at
  // 2. The ten-minute timer at 0 is left out.
  EXPECT_EQ(c.g.u32_at(ready), 1u);
  EXPECT_EQ(c.g.u32_at(ready + 4), 2u);

  // Of two timers, the earlier one wakes the poll and only it is answered.
  std::uint32_t soon = c.timer(1'000'000'000);
  std::memcpy(c.g.mem.data() + list, &later, 4);
  std::memcpy(c.g.mem.data() + list + 4, &soon, 4);
  ASSERT_TRUE(c.call(kPoll, "poll", {list, 2}));
  ASSERT_EQ(c.slept.size(), 1u);
  // One second is well within the ten, so the poll sleeps once, until the earlier timer, and
  // answers its position 1.
  EXPECT_LT(c.slept[0], c.deadline);
  ASSERT_EQ(c.g.u32_at(kRet + 4), 1u);
  EXPECT_EQ(c.g.u32_at(c.g.u32_at(kRet)), 1u);
}

TEST(Wasi, StdoutKeepsSixtyFourKilobytesAndNotesTheCut) {
  WasiCall c;
  std::uint32_t h = c.stdout_handle();
  std::string big(100'000, 'x');
  // Room for the text: it starts at 65'536 and ends at 165'536, below the 262'144 bytes set here.
  c.g.mem.resize(256 * 1024);
  std::uint32_t text = c.g.put(65536, big);
  // The write succeeds although part of it is not kept; the guest is not told of the cut.
  ASSERT_TRUE(c.call(kStreams, "[method]output-stream.blocking-write-and-flush", {h, text, big.size()}));
  auto kept = c.out.contents();
  EXPECT_EQ(kept.bytes, std::string(65536, 'x'));
  EXPECT_TRUE(kept.cut);
  // Zeroes past the cut cost nothing, however many.
  std::uint32_t err = c.handle("wasi:cli/stderr@0.2.0", "get-stderr");
  // The count is the largest 64-bit number, so the host may not build that many zeroes first. It
  // adds what still fits, 65'536 bytes, and marks the cut.
  ASSERT_TRUE(c.call(kStreams, "[method]output-stream.write-zeroes", {err, ~std::uint64_t(0)}));
  EXPECT_EQ(c.err.contents().bytes.size(), 65536u);
  EXPECT_TRUE(c.err.contents().cut);
}

// A core module's function imports with their signatures, read from its
// type and import sections.
struct CoreImport {
  std::string module, name;
  std::vector<Value::Type> params, results;
};

// A small reader for the parts of the core format this test needs. It walks the sections, collects
// the signatures from section 1 and matches them to the function imports in section 2, and passes
// over the rest.
std::vector<CoreImport> core_imports(std::string_view wasm) {
  // Starts behind the four-byte magic and the four-byte version.
  std::size_t at = 8;
  // Past the end it yields 0, so a file that breaks off gives zeroes instead of a read outside the
  // view.
  const auto byte = [&] { return at < wasm.size() ? std::uint8_t(wasm[at++]) : std::uint8_t(0); };
  // Reads a LEB128 number: seven bits per byte, lowest first, with the high bit set while more
  // follow. The bytes 0x80 0x01 give 0 + (1 << 7) = 128.
  const auto leb = [&] {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      std::uint8_t b = byte();
      v |= std::uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    return v;
  };
  const auto name = [&] {
    std::size_t n = leb();
    std::string s(wasm.substr(at, n));
    at += n;
    return s;
  };
  const auto types = [&] {
    std::vector<Value::Type> out;
    for (std::uint64_t n = leb(); n > 0; --n) {
      std::uint8_t t = byte();
      out.push_back(t == 0x7f ? Value::Type::i32 : t == 0x7e ? Value::Type::i64 : t == 0x7d ? Value::Type::f32
                                                                                           : Value::Type::f64);
    }
    return out;
  };
  // Indexed by type number. The format puts the type section before the imports, so it is filled
  // by the time an import refers to it.
  std::vector<std::pair<std::vector<Value::Type>, std::vector<Value::Type>>> signatures;
  std::vector<CoreImport> out;
  while (at < wasm.size()) {
    std::uint8_t id = byte();
    // The size must be read before end is worked out, since reading it moves at. Declarators are
    // evaluated from left to right, which makes one line enough.
    std::size_t size = leb(), end = at + size;
    if (id == 1) {
      for (std::uint64_t n = leb(); n > 0; --n) {
        byte();  // func
        // The parameters are read into a variable first. As two arguments of one call, the two
        // reads could happen in either order, and the results would be taken for parameters.
        auto params = types();
        signatures.emplace_back(params, types());
      }
    } else if (id == 2) {
      for (std::uint64_t n = leb(); n > 0; --n) {
        // Inside braces the order is fixed from left to right, so the module is read before the
        // name.
        CoreImport imp{name(), name(), {}, {}};
        switch (byte()) {
          case 0: {
            auto& sig = signatures.at(leb());
            imp.params = sig.first;
            imp.results = sig.second;
            out.push_back(imp);
            break;
          }
          // A table import is one byte of element type followed by limits of the same form as a
          // memory's, so it falls through. Imports that are not functions are read just to reach
          // the next one.
          case 1: byte(); [[fallthrough]];
          case 2: {
            std::uint8_t flags = byte();
            leb();
            // The lowest flag bit says that a maximum follows the minimum.
            if (flags & 1) leb();
            break;
          }
          default: byte(), byte();  // a global's type and mutability
        }
      }
    }
    // Goes to the section's end by its size, whatever was read inside, and so skips the sections
    // that are not looked at.
    at = end;
  }
  return out;
}

TEST(Wasi, OffersEveryFunctionToolchainsImportAsTheyLowerIt) {
  // The QuickJS component's core modules import WASI as its toolchain
  // lowers it; the host must have each of those functions, flattened to the
  // same core signature.
  const std::string wasm = host_test::fixture_wasm("quickjs");  // the outline's views point into it
  auto outline = component::read_outline(wasm);
  ASSERT_TRUE(outline) << outline.error().text();
  int checked = 0;
  for (std::string_view code : outline->core_modules) {
    for (const CoreImport& imp : core_imports(code)) {
      // The other imports, such as those between the component's own modules, are not WASI's to
      // provide.
      if (!imp.module.starts_with("wasi:")) continue;
      SCOPED_TRACE(imp.module + " " + imp.name);
      const component::FuncType* f = sandbox::wasi::find(imp.module, imp.name);
      ASSERT_NE(f, nullptr);
      WasiCall c;
      std::vector<Value::Type> params;
      // flat() builds the arguments from the host's own signature, return pointer included, so
      // comparing the types also checks how the answer is passed.
      for (const Value& v : c.flat(imp.module, imp.name)) params.push_back(v.type);
      std::vector<Value::Type> results;
      // An answer too large for the flat results goes through the return pointer, and the core
      // function then has no results at all.
      if (f->result && component::flatten(*f->result).size() <= component::kMaxFlatResults) {
        results = component::flatten(*f->result);
      }
      EXPECT_EQ(params, imp.params);
      EXPECT_EQ(results, imp.results);
      ++checked;
    }
  }
  // Without a lower bound the test would pass with nothing checked, for example if the reader
  // found no imports.
  EXPECT_GE(checked, 30);
}

}  // namespace
