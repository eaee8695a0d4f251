// plugin-host/component/wasi_sockets.cpp: wasi:sockets. An extension reaches
// the network only through the host function `http`: creating a socket and
// looking up a name answer `access-denied`, so it never holds a socket, and
// every operation on one, whatever handle it names, is refused the same way.
#include "plugin-host/component/wasi_functions.h"

namespace sandbox::wasi {
namespace {

using namespace component::types;

// error-code.access-denied.
constexpr std::uint64_t kDenied = 1;

// One set of value types that the network, tcp, udp and lookup registrations all draw on, so the
// address given to `start-bind` and the one answered by `local-address` share a single
// description.
struct NetTypes {
  TypeRef error_code, family, ip_address, socket_address, shutdown, incoming, outgoing;
};

// The function-local static is built by the first call, once even if threads race for it. Later
// calls return the same object, so a reference kept as `n` stays valid.
const NetTypes& net() {
  static const NetTypes n = [] {
    NetTypes t;
    // Position is the value on the wire: `unknown` is 0 and `access-denied` is 1, which is what
    // `kDenied` holds. A name inserted before it would turn every refusal into a different error.
    t.error_code = enumeration(
        "error-code", {"unknown", "access-denied", "not-supported", "invalid-argument", "out-of-memory", "timeout",
                       "concurrency-conflict", "not-in-progress", "would-block", "invalid-state", "new-socket-limit",
                       "address-not-bindable", "address-in-use", "remote-unreachable", "connection-refused",
                       "connection-reset", "connection-aborted", "datagram-too-large", "name-unresolvable",
                       "temporary-resolver-failure", "permanent-resolver-failure"});
    t.family = enumeration("ip-address-family", {"ipv4", "ipv6"});
    TypeRef u16 = prim(component::Kind::U16);
    TypeRef v4 = tuple({u8(), u8(), u8(), u8()});
    TypeRef v6 = tuple({u16, u16, u16, u16, u16, u16, u16, u16});
    t.ip_address = variant("ip-address", {{"ipv4", v4}, {"ipv6", v6}});
    t.socket_address = variant(
        "ip-socket-address",
        {{"ipv4", record("ipv4-socket-address", {{"port", u16}, {"address", v4}})},
         {"ipv6", record("ipv6-socket-address",
                         {{"port", u16}, {"flow-info", u32()}, {"address", v6}, {"scope-id", u32()}})}});
    t.shutdown = enumeration("shutdown-type", {"receive", "send", "both"});
    t.incoming = record("incoming-datagram", {{"data", bytes()}, {"remote-address", t.socket_address}});
    // Unlike an incoming datagram, an outgoing one may leave out its address; in WASI it then goes
    // to the peer the stream was opened for.
    t.outgoing = record("outgoing-datagram", {{"data", bytes()}, {"remote-address", option(t.socket_address)}});
    return t;
  }();
  return n;
}

// The shared handler of the refusals. It reads neither the context nor the arguments, so a made-up
// handle gets the same answer as any other. It fits any signature whose error side is
// `error-code`, since the success side is never built.
Result<std::vector<Val>> denied(Ctx&, std::vector<Val>&) { return one(err(Val::of(kDenied))); }

// Registers the methods of one resource under one interface. It refers to the caller's table and
// only views `interface`, so it is meant as a short-lived local. The handlers written here capture
// nothing of it, so they can outlive it.
struct Methods {
  Table& t;
  std::string_view interface;
  std::string resource;

  // "[method]<resource>.<name>" answering result<ok, error-code>, refused.
  Function& refuse(const std::string& name, std::vector<TypeRef> params, TypeRef ok) {
    // A method takes its own handle as the first parameter, so the parameters callers list start
    // at the second place.
    params.insert(params.begin(), borrow(resource));
    return t.add(interface, "[method]" + resource + "." + name, std::move(params),
                 result(std::move(ok), net().error_code), denied);
  }
  // "[method]<resource>.<name>" answering `v`.
  void answer(const std::string& name, TypeRef type, Val v) {
    // For methods whose WASI signature has no error side and so cannot be refused. The value is
    // captured by copy because the handler runs long after this call has returned.
    t.add(interface, "[method]" + resource + "." + name, {borrow(resource)}, std::move(type),
          [v](Ctx&, std::vector<Val>&) { return one(v); });
  }
  // "[method]<resource>.subscribe": ready at once, as WASI reports a failed
  // operation.
  void subscribe() {
    // A guest that waits after a refused operation goes straight on to its next call, and is
    // refused there, rather than waiting for an event that no socket will ever produce.
    t.add(interface, "[method]" + resource + ".subscribe", {borrow(resource)}, own("pollable"),
          [](Ctx& c, std::vector<Val>&) { return ready_pollable(c); });
  }
  void drop() { add_foreign_drop(t, interface, resource); }
};

void add_tcp(Table& t) {
  const NetTypes& n = net();
  Methods m{t, "wasi:sockets/tcp", "tcp-socket"};
  TypeRef network = borrow("network");
  // A null success type means the result carries nothing on success, as in `result<_,
  // error-code>`.
  m.refuse("start-bind", {network, n.socket_address}, nullptr);
  m.refuse("finish-bind", {}, nullptr);
  m.refuse("start-connect", {network, n.socket_address}, nullptr);
  // The success type matters although it is never built: in the canonical ABI the payload starts
  // at the largest alignment among the cases. The error therefore lands at byte 4 with the handles
  // here, at byte 8 beside a `u64`, and at byte 1 where success carries nothing.
  m.refuse("finish-connect", {}, tuple({own("input-stream"), own("output-stream")}));
  m.refuse("start-listen", {}, nullptr);
  m.refuse("finish-listen", {}, nullptr);
  m.refuse("accept", {}, tuple({own("tcp-socket"), own("input-stream"), own("output-stream")}));
  m.refuse("local-address", {}, n.socket_address);
  m.refuse("remote-address", {}, n.socket_address);
  // Zero is false, which agrees with `start-listen` and `finish-listen` being refused.
  m.answer("is-listening", boolean(), Val::of(0));
  // Zero is the first case of the family enumeration, `ipv4`; the signature leaves no room for an
  // error.
  m.answer("address-family", n.family, Val::of(0));
  m.refuse("set-listen-backlog-size", {u64()}, nullptr);
  m.refuse("keep-alive-enabled", {}, boolean());
  m.refuse("set-keep-alive-enabled", {boolean()}, nullptr);
  // Each name yields a getter and a setter, such as `keep-alive-interval` and
  // `set-keep-alive-interval`, all of them `u64`. The count and the hop limit have narrower types
  // and stay outside the loop. Inside it, the variable hides the type builder `option`.
  for (std::string option : {"keep-alive-idle-time", "keep-alive-interval", "receive-buffer-size",
                             "send-buffer-size"}) {
    m.refuse(option, {}, u64());
    m.refuse("set-" + option, {u64()}, nullptr);
  }
  m.refuse("keep-alive-count", {}, u32());
  m.refuse("set-keep-alive-count", {u32()}, nullptr);
  m.refuse("hop-limit", {}, u8());
  m.refuse("set-hop-limit", {u8()}, nullptr);
  m.subscribe();
  m.refuse("shutdown", {n.shutdown}, nullptr);
  m.drop();
}

void add_udp(Table& t) {
  const NetTypes& n = net();
  constexpr std::string_view udp = "wasi:sockets/udp";
  Methods s{t, udp, "udp-socket"};
  s.refuse("start-bind", {borrow("network"), n.socket_address}, nullptr);
  s.refuse("finish-bind", {}, nullptr);
  // In WASI this is the call that hands out both datagram streams; their methods are still
  // registered below, so that a component importing them finds them.
  s.refuse("stream", {option(n.socket_address)},
           tuple({own("incoming-datagram-stream"), own("outgoing-datagram-stream")}));
  s.refuse("local-address", {}, n.socket_address);
  s.refuse("remote-address", {}, n.socket_address);
  s.answer("address-family", n.family, Val::of(0));
  s.refuse("unicast-hop-limit", {}, u8());
  s.refuse("set-unicast-hop-limit", {u8()}, nullptr);
  for (std::string option : {"receive-buffer-size", "send-buffer-size"}) {
    s.refuse(option, {}, u64());
    s.refuse("set-" + option, {u64()}, nullptr);
  }
  s.subscribe();
  s.drop();

  Methods in{t, udp, "incoming-datagram-stream"};
  in.refuse("receive", {u64()}, list(n.incoming));
  in.subscribe();
  in.drop();

  Methods out{t, udp, "outgoing-datagram-stream"};
  out.refuse("check-send", {}, u64());
  // Refused whatever it holds; a list longer than any send would take only
  // makes the host allocate before refusing it.
  Function& send = out.refuse("send", {list(n.outgoing)}, u64());
  // Counted over the flattened core arguments: 0 is the handle, 1 the list's address, 2 its
  // length.
  send.list_length_at = 2;
  send.list_max = 1024;
  out.subscribe();
  out.drop();
}

}  // namespace

void add_sockets(Table& t) {
  const NetTypes& n = net();
  constexpr std::string_view network = "wasi:sockets/network";
  // `network` is the one resource in these interfaces that is really issued, by `instance-network`
  // below, so it has a kind of its own and a plain drop.
  add_drop(t, network, "network", Kind::network);
  // No error of this host is a socket's.
  t.add(network, "network-error-code", {borrow("error")}, option(n.error_code),
        [](Ctx&, std::vector<Val>&) { return one(none()); });
  // This signature has no error side, so a handle is issued. It carries no payload, and the calls
  // here that take it are refused.
  t.add("wasi:sockets/instance-network", "instance-network", {}, own("network"),
        [](Ctx& c, std::vector<Val>&) { return issue(c, Resource{Kind::network, nullptr, {}}); });

  // Creating a socket is a free function without a handle of its own, so it is added directly and
  // not through `Methods::refuse`.
  t.add("wasi:sockets/tcp-create-socket", "create-tcp-socket", {n.family}, result(own("tcp-socket"), n.error_code),
        denied);
  t.add("wasi:sockets/udp-create-socket", "create-udp-socket", {n.family}, result(own("udp-socket"), n.error_code),
        denied);

  constexpr std::string_view lookup = "wasi:sockets/ip-name-lookup";
  t.add(lookup, "resolve-addresses", {borrow("network"), string()}, result(own("resolve-address-stream"), n.error_code),
        denied);
  Methods names{t, lookup, "resolve-address-stream"};
  // The optional address is how WASI marks the end of the answers: none means there are no more.
  names.refuse("resolve-next-address", {}, option(n.ip_address));
  names.subscribe();
  names.drop();

  add_tcp(t);
  add_udp(t);
}

}  // namespace sandbox::wasi
