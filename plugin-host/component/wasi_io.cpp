// plugin-host/component/wasi_io.cpp: wasi:io (errors, pollables, streams)
// and wasi:clocks. Standard output and error are the call's Printed buffers,
// always ready and never failing; standard input is closed. Timers are the
// call clock's, so no wait outlasts the call's deadline by more than the
// clock's grace, after which the guest's next tick ends it.
#include <algorithm>
#include <chrono>

#include "plugin-host/component/wasi_functions.h"

namespace sandbox::wasi {
namespace {

using namespace component::types;
using Clock = std::chrono::steady_clock;

Val closed() { return Val::with_case(1); }

Result<std::vector<Val>> closed_answer(Ctx&, std::vector<Val>&) { return one(err(closed())); }

Resource* self(Ctx& c, const std::vector<Val>& a, Kind kind) {
  // The handle's kind was checked before it was lifted.
  return *c.res.get(std::uint32_t(a.at(0).num), kind);
}

bool ready(Resource& p) { return !p.timer || p.timer->ready(); }

// The indices of the ready ones among `polled`; when none is, waits for the
// earliest timer (only timers ever wait) and answers the ones due by then.
std::vector<Val> wait_any(Resources& res, const std::vector<Resource*>& polled) {
  std::vector<Val> out;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    if (ready(*polled[i])) out.push_back(Val::of(i));
  }
  if (!out.empty()) return out;
  Clock::time_point first = Clock::time_point::max();
  for (Resource* p : polled) first = std::min(first, p->timer->at);
  res.sleep_until(first);
  for (std::size_t i = 0; i < polled.size(); ++i) {
    Wake& w = *polled[i]->timer;
    if (w.at <= first) {
      w.fired = true;
      out.push_back(Val::of(i));
    }
  }
  return out;
}

Result<std::vector<Val>> poll(Ctx& c, std::vector<Val>& a) {
  const std::vector<Val>& handles = a.at(0).items;
  if (handles.empty()) return Error("poll was given no pollables");
  std::vector<Resource*> polled;
  polled.reserve(handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) {
    auto p = c.res.get(std::uint32_t(handles[i].num), Kind::pollable);
    if (!p) return std::move(p).error().context("entry " + std::to_string(i) + " of poll's list");
    polled.push_back(*p);
  }
  return one(Val::all(wait_any(c.res, polled)));
}

Result<std::vector<Val>> write(Ctx& c, std::vector<Val>& a) {
  self(c, a, Kind::output_stream)->printed->keep(a.at(1).bytes);
  return one(ok());
}

Result<std::vector<Val>> write_zeroes(Ctx& c, std::vector<Val>& a) {
  // One byte past what the buffer keeps is enough to mark it cut; the rest
  // would be dropped anyway, so a huge count allocates nothing.
  std::uint64_t n = std::min<std::uint64_t>(a.at(1).num, kPrintedBytes + 1);
  self(c, a, Kind::output_stream)->printed->keep(std::string(std::size_t(n), '\0'));
  return one(ok());
}

Result<std::vector<Val>> splice(Ctx& c, std::vector<Val>& a) {
  // The only input stream is standard input, which is closed.
  auto source = c.res.get(std::uint32_t(a.at(1).num), Kind::input_stream);
  if (!source) return std::move(source).error().context("the source of splice");
  return one(err(closed()));
}

Result<std::vector<Val>> flushed(Ctx&, std::vector<Val>&) { return one(ok()); }

Result<std::vector<Val>> subscribe(Ctx& c, std::vector<Val>&) { return ready_pollable(c); }

Result<std::vector<Val>> timer(Ctx& c, Wake w) { return issue(c, Resource{Kind::pollable, nullptr, w}); }

void add_streams(Table& t) {
  constexpr std::string_view io = "wasi:io/streams";
  TypeRef in = borrow("input-stream"), out = borrow("output-stream"), se = stream_error();
  TypeRef pollable = own("pollable");
  for (std::string m : {"read", "blocking-read"}) {
    t.add(io, "[method]input-stream." + m, {in, u64()}, result(bytes(), se), closed_answer, Kind::input_stream);
  }
  for (std::string m : {"skip", "blocking-skip"}) {
    t.add(io, "[method]input-stream." + m, {in, u64()}, result(u64(), se), closed_answer, Kind::input_stream);
  }
  t.add(io, "[method]input-stream.subscribe", {in}, pollable, subscribe, Kind::input_stream);
  add_drop(t, io, "input-stream", Kind::input_stream);

  t.add(io, "[method]output-stream.check-write", {out}, result(u64(), se),
        [](Ctx&, std::vector<Val>&) { return one(ok(Val::of(kPrintedBytes))); }, Kind::output_stream);
  for (std::string m : {"write", "blocking-write-and-flush"}) {
    t.add(io, "[method]output-stream." + m, {out, bytes()}, result(nullptr, se), write, Kind::output_stream);
  }
  for (std::string m : {"flush", "blocking-flush"}) {
    t.add(io, "[method]output-stream." + m, {out}, result(nullptr, se), flushed, Kind::output_stream);
  }
  t.add(io, "[method]output-stream.subscribe", {out}, pollable, subscribe, Kind::output_stream);
  for (std::string m : {"write-zeroes", "blocking-write-zeroes-and-flush"}) {
    t.add(io, "[method]output-stream." + m, {out, u64()}, result(nullptr, se), write_zeroes, Kind::output_stream);
  }
  for (std::string m : {"splice", "blocking-splice"}) {
    t.add(io, "[method]output-stream." + m, {out, in, u64()}, result(u64(), se), splice, Kind::output_stream);
  }
  add_drop(t, io, "output-stream", Kind::output_stream);
}

void add_poll(Table& t) {
  constexpr std::string_view io = "wasi:io/poll";
  TypeRef p = borrow("pollable");
  t.add(io, "[method]pollable.ready", {p}, boolean(),
        [](Ctx& c, std::vector<Val>& a) { return one(Val::of(ready(*self(c, a, Kind::pollable)))); },
        Kind::pollable);
  t.add(io, "[method]pollable.block", {p}, nullptr,
        [](Ctx& c, std::vector<Val>& a) {
          wait_any(c.res, {self(c, a, Kind::pollable)});
          return nothing();
        },
        Kind::pollable);
  // A guest may hold at most kMaxResources pollables; a longer list repeats
  // them and would only make the host allocate.
  Function& f = t.add(io, "poll", {list(p)}, list(u32()), poll);
  f.list_length_at = 1;
  f.list_max = kMaxResources;
  add_drop(t, io, "pollable", Kind::pollable);
}

void add_clocks(Table& t) {
  constexpr std::string_view wall = "wasi:clocks/wall-clock";
  const auto datetime_of = [](std::chrono::nanoseconds since) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    if (since.count() < 0) return Val::all({Val::of(0), Val::of(0)});
    return Val::all({Val::of(std::uint64_t(seconds.count())), Val::of(std::uint64_t((since - seconds).count()))});
  };
  t.add(wall, "now", {}, datetime(), [datetime_of](Ctx&, std::vector<Val>&) {
    return one(datetime_of(std::chrono::system_clock::now().time_since_epoch()));
  });
  t.add(wall, "resolution", {}, datetime(),
        [datetime_of](Ctx&, std::vector<Val>&) { return one(datetime_of(std::chrono::nanoseconds(1))); });

  constexpr std::string_view mono = "wasi:clocks/monotonic-clock";
  t.add(mono, "now", {}, u64(), [](Ctx& c, std::vector<Val>&) { return one(Val::of(c.res.clock().now())); });
  t.add(mono, "resolution", {}, u64(),
        [](Ctx&, std::vector<Val>&) { return one(Val::of(CallClock::resolution())); });
  t.add(mono, "subscribe-instant", {u64()}, own("pollable"),
        [](Ctx& c, std::vector<Val>& a) { return timer(c, c.res.clock().at(a.at(0).num)); });
  t.add(mono, "subscribe-duration", {u64()}, own("pollable"),
        [](Ctx& c, std::vector<Val>& a) { return timer(c, c.res.clock().after(a.at(0).num)); });
}

}  // namespace

void add_io(Table& t) {
  constexpr std::string_view error = "wasi:io/error";
  // No operation of this host fails with an error resource, so no handle
  // can stand for one.
  t.add(error, "[method]error.to-debug-string", {borrow("error")}, string(),
        [](Ctx&, std::vector<Val>&) { return one(Val::text("")); })
      .foreign = true;
  add_foreign_drop(t, error, "error");
  add_poll(t);
  add_streams(t);
  add_clocks(t);
}

}  // namespace sandbox::wasi
