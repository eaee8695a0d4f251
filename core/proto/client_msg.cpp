#include "core/proto/client_msg.h"

#include "core/proto/split_codec.h"

namespace proto {

void ClientMsg::SetSecrets::voro_debug(DebugWriter& d) const {
  d.begin_struct(voro_name);
  d.field("project");
  d.quoted(project.native());
  d.field("set");
  d.begin_list();
  for (const auto& [name, value] : set) {
    d.item();
    d.begin_tuple("");
    d.element();
    d.quoted(name);
    d.element();
    d.atom("\"***\"");  // never the value, nor whether it is empty
    d.end_tuple();
  }
  d.end_list();
  d.field("delete");
  d.begin_list();
  for (const std::string& name : delete_) {
    d.item();
    d.quoted(name);
  }
  d.end_list();
  d.end_struct();
}

}  // namespace proto

VORO_SPLIT_CODEC(proto::ClientMsg, 87, client_msg_part_a, 87, client_msg_part_b);
