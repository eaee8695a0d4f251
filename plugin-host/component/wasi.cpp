// plugin-host/component/wasi.cpp: the one entry of every WASI import, the
// table of functions behind it and the call's resources.
#include "plugin-host/component/wasi.h"

#include "plugin-host/component/wasi_functions.h"
#include "plugin-host/component/world.h"

namespace sandbox::wasi {
namespace {

using namespace component::types;
using Core = component::Kind;

const Table& table() {
  // Built on first use, and C++ makes that initialization happen once even with several threads.
  // The table is only read afterwards, so the Function pointers that lookup hands out stay valid.
  static const Table t = [] {
    Table built;
    add_io(built);
    add_cli(built);
    add_fs(built);
    add_sockets(built);
    return built;
  }();
  return t;
}

// The interface without its version, when it is one WASI 0.2.x offers.
std::optional<std::string_view> unversioned(std::string_view interface_name) {
  // The full name goes to offers, version included, because the version decides whether it is
  // accepted.
  if (!interface_name.starts_with("wasi:") || !v0_1::offers(interface_name)) return std::nullopt;
  return interface_name.substr(0, interface_name.find('@'));
}

const Function* lookup(std::string_view interface_name, std::string_view function) {
  std::optional<std::string_view> interface = unversioned(interface_name);
  return interface ? table().find(*interface, function) : nullptr;
}

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::input_stream: return "input-stream";
    case Kind::output_stream: return "output-stream";
    case Kind::pollable: return "pollable";
    case Kind::network: return "network";
  }
  return "resource";
}

// "a pollable", "an output-stream".
std::string with_article(std::string_view name) {
  bool vowel = !name.empty() && std::string_view("aeiou").find(name[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + std::string(name);
}

// Exits are errors with this code, the status in the low byte.
constexpr int kExitMark = 0x45584900;

}  // namespace

// Returns the stored entry so that a caller can set further fields on it, as add_foreign_drop does
// with foreign. Adding the same name to an interface again replaces the earlier entry.
Function& Table::add(std::string_view interface, std::string name, std::vector<TypeRef> params, TypeRef result,
                     Run run, std::optional<Kind> self) {
  auto& functions = interfaces_[std::string(interface)];
  // Copied first, because the name itself is moved into the function's type on the next line.
  std::string k = name;
  Function f{component::FuncType{std::move(name), std::move(params), std::move(result)}, std::move(run), self};
  return functions.insert_or_assign(std::move(k), std::move(f)).first->second;
}

const Function* Table::find(std::string_view interface, std::string_view name) const {
  auto functions = interfaces_.find(interface);
  if (functions == interfaces_.end()) return nullptr;
  auto it = functions->second.find(name);
  return it == functions->second.end() ? nullptr : &it->second;
}

Result<std::uint32_t> Resources::add(Resource r) {
  // Keeping the table below this limit also means that the search for a free number has one to
  // find.
  if (table_.size() >= kMaxResources) {
    return Error("the call already holds " + std::to_string(kMaxResources) + " resources, the most it may");
  }
  while (next_ == 0 || table_.contains(next_)) ++next_;
  // The counter moves past each number it hands out, so a removed one is not reused straight away.
  // 0 and numbers still in the table were skipped above.
  std::uint32_t rep = next_++;
  table_.emplace(rep, r);
  return rep;
}

Result<Resource*> Resources::get(std::uint32_t rep, Kind kind) {
  auto it = table_.find(rep);
  // A number that is missing and one of another kind give the same error, so a stream can never be
  // used as a pollable.
  if (it == table_.end() || it->second.kind != kind) return Error("not " + with_article(kind_name(kind)));
  return &it->second;
}

TypeRef u64() { return prim(Core::U64); }
TypeRef u32() { return prim(Core::U32); }
TypeRef u8() { return prim(Core::U8); }
TypeRef boolean() { return prim(Core::Bool); }
TypeRef bytes() { return list(prim(Core::U8)); }
TypeRef datetime() { return record("datetime", {{"seconds", u64()}, {"nanoseconds", u32()}}); }
TypeRef stream_error() {
  // The first case carries an owned error resource; a null type marks a case without a payload.
  return variant("stream-error", {{"last-operation-failed", own("error")}, {"closed", nullptr}});
}

Result<std::vector<Val>> one(Val v) { return std::vector<Val>{std::move(v)}; }
Result<std::vector<Val>> nothing() { return std::vector<Val>{}; }

Result<std::vector<Val>> issue(Ctx& c, Resource r) {
  auto rep = c.res.add(std::move(r));
  // A full table fails the call itself; it is not put into a result that the guest could read.
  if (!rep) return std::move(rep).error();
  return one(Val::of(*rep));
}

Result<std::vector<Val>> ready_pollable(Ctx& c) { return issue(c, Resource{Kind::pollable, nullptr, {}}); }

void add_drop(Table& t, std::string_view interface, std::string_view name, Kind kind) {
  std::string resource(name);
  t.add(interface, "[resource-drop]" + resource, {own(resource)}, nullptr,
        [](Ctx& c, std::vector<Val>& a) {
          // The host's side is removed without looking at the kind here, because call has already
          // matched it against the kind registered below.
          c.res.remove(std::uint32_t(a.at(0).num));
          return nothing();
        },
        kind);
}

void add_foreign_drop(Table& t, std::string_view interface, std::string_view name) {
  std::string resource(name);
  t.add(interface, "[resource-drop]" + resource, {own(resource)}, nullptr,
        [](Ctx&, std::vector<Val>&) { return nothing(); })
      .foreign = true;
}

Result<std::vector<Value>> call(State& state, component::Guest& g, std::string_view interface_name,
                                std::string_view function, const std::vector<Value>& flat) {
  const Function* f = lookup(interface_name, function);
  if (!f) return Error("Voro offers no " + std::string(function) + " in " + std::string(interface_name));
  if (!state.wasi) return Error("the call was started without its WASI state");
  // Relies on such functions taking the resource as their first parameter, so that flat[0] is its
  // handle.
  if ((f->self || f->foreign) && !flat.empty()) {
    // Checked before lifting: a drop of the wrong kind must not take the
    // handle out of the guest's table.
    const std::uint32_t index = std::uint32_t(flat[0].bits);
    auto rep = g.handles().get(index);
    if (!rep) return std::move(rep).error().context("the arguments of " + f->type.name);
    std::string_view resource = f->type.params.at(0)->name;
    // A foreign resource has no kind in the host's table, so any handle given for one is refused,
    // even when the guest's table knows it.
    if (f->foreign || !state.wasi->get(*rep, *f->self)) {
      return Error("handle " + std::to_string(index) + " of " + f->type.name + " is not " + with_article(resource));
    }
  }
  // A negative position means the function has no such limit. The length is compared before
  // lifting, so an oversized list is refused before its entries are copied out of the guest. With
  // a list_max of 100, a length of 100 passes and 101 does not.
  if (f->list_length_at >= 0 && std::size_t(f->list_length_at) < flat.size() &&
      flat[std::size_t(f->list_length_at)].bits > f->list_max) {
    return Error(f->type.name + " was given a list of " + std::to_string(flat[std::size_t(f->list_length_at)].bits) +
                 " entries, more than the " + std::to_string(f->list_max) + " it takes");
  }
  // Lives on this stack frame; the callback below refers to it and is run within call_import.
  Ctx c{state, *state.wasi, g};
  return component::call_import(g, f->type, flat, [&c, f](std::vector<Val> a) { return f->run(c, a); });
}

const component::FuncType* find(std::string_view interface_name, std::string_view function) {
  const Function* f = lookup(interface_name, function);
  return f ? &f->type : nullptr;
}

Error exit_error(std::uint8_t status) {
  // The mark's low byte is zero, so the status fits in without disturbing it: status 3 gives
  // 0x45584903. Status 0 is an error too, since exit has to end the call either way.
  return Error("the extension called exit with status " + std::to_string(status)).with_code(kExitMark | status);
}

std::optional<std::uint8_t> exited(const Error& e) {
  // Clearing the low byte of 0x45584903 leaves the mark, and the byte itself is the status, 3. An
  // error with any other code was not an exit.
  if ((e.code() & ~0xff) != kExitMark) return std::nullopt;
  return std::uint8_t(e.code() & 0xff);
}

}  // namespace sandbox::wasi
