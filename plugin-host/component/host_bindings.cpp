// plugin-host/component/host_bindings.cpp
#include "plugin-host/component/host_bindings.h"

#include "plugin-host/component/world.h"

namespace sandbox::v0_1 {
namespace {

using component::Val;

Val text(const std::string& s) { return Val::text(s); }
// An option is a variant: case 0 is none and has no items, case 1 is some and holds its value as
// the one item. text_of reads num by the same numbering.
Val none() { return Val::with_case(0); }
Val some(Val v) { return Val::with_case(1, {std::move(v)}); }
Val optional_text(const std::optional<std::string>& s) { return s ? some(text(*s)) : none(); }
std::optional<std::string> text_of(const Val& option) {
  if (option.num == 0) return std::nullopt;
  return option.items.at(0).bytes;
}

Val ok(Val v) { return Val::with_case(0, {std::move(v)}); }
Val ok() { return Val::with_case(0); }
// Case 1 of a result holds the error's text as its item, so a refusal by the host reaches the
// guest as an ordinary value and not as a failed call.
Val err(const Error& e) { return Val::with_case(1, {text(e.text())}); }

// A list is a Val whose items are its elements. The name comes first in each pair, and headers_of
// reads the pairs back by that position.
Val headers_val(const Headers& headers) {
  Val out;
  for (const auto& [name, value] : headers) out.items.push_back(Val::all({text(name), text(value)}));
  return out;
}

Headers headers_of(const Val& v) {
  Headers out;
  for (const Val& pair : v.items) out.emplace_back(pair.items.at(0).bytes, pair.items.at(1).bytes);
  return out;
}

Result<std::vector<Val>> one(Val v) { return std::vector<Val>{std::move(v)}; }

}  // namespace

Val agent_val(const plugin::Agent& a) {
  return Val::all({text(a.id), text(a.name), text(a.cli), text(a.status), text(a.project), optional_text(a.branch)});
}

// Fields are read by position, so the order here has to follow the record's type: two texts, the
// header list, then an optional text.
HttpRequest request_of(const Val& v) {
  return HttpRequest{v.items.at(0).bytes, v.items.at(1).bytes, headers_of(v.items.at(2)), text_of(v.items.at(3))};
}

Val response_val(const HttpResponse& r) { return Val::all({Val::of(r.status), headers_val(r.headers), text(r.body)}); }

Result<std::vector<Value>> call_host(State& state, component::Guest& g, std::size_t index,
                                     const std::vector<Value>& flat) {
  const component::FuncType& f = host_functions().at(index);
  return component::call_import(g, f, flat, [&state, index](std::vector<Val> a) -> Result<std::vector<Val>> {
    // The case numbers are positions in host_functions(), the same index that picked the type f
    // above. Reordering that list without reordering this switch would run one function with
    // another's arguments.
    switch (index) {
      case 0: {
        auto response = host::http(state, request_of(a.at(0)));
        return one(response ? ok(response_val(*response)) : err(response.error()));
      }
      case 1: {
        auto agents = host::fleet(state, text_of(a.at(0)));
        if (!agents) return one(err(agents.error()));
        Val list;
        for (const plugin::Agent& agent : *agents) list.items.push_back(agent_val(agent));
        return one(ok(std::move(list)));
      }
      case 2: {
        auto value = host::kv_get(state, a.at(0).bytes);
        // A missing value is none and not an error, so this answer is an option where its
        // neighbours answer a result.
        return one(value ? some(Val::text(std::move(*value))) : none());
      }
      case 3: {
        // This local has to stay alive across the kv_set call, because the string_view handed over
        // points into it. A none from the guest is passed on as nullopt, which stays distinct from
        // an empty string.
        std::optional<std::string> value = text_of(a.at(1));
        auto done = host::kv_set(state, a.at(0).bytes, value ? std::optional<std::string_view>(*value) : std::nullopt);
        return one(done ? ok() : err(done.error()));
      }
      case 4: {
        auto done = host::notify(state, a.at(0).bytes, a.at(1).bytes);
        return one(done ? ok() : err(done.error()));
      }
      // A log call has no result at all, so the answer is an empty vector and not one(ok()).
      default: host::log(state, a.at(0).bytes); return std::vector<Val>{};
    }
  });
}

}  // namespace sandbox::v0_1
