// menubar/island/model/names.cpp: the debug names of views and card bodies.
#include <string>

#include "menubar/island/model/view.h"

namespace island::model {

// Gives views and card bodies a readable text for debugging. A view's name is looked up by its
// index, so the table must keep the order of the view's alternatives. A card body is written with
// its fields, its texts passing through the quoting helper.
const char* name(const View& view) {
  static constexpr const char* kNames[] = {"Hidden", "Rest",   "Dots",   "Card",      "Arrived", "Asked", "List",
                                           "Drop",   "Voice",  "Access", "Recording", "Look",    "Note"};
  return kNames[view.index()];
}

namespace {
// Escapes quotes and backslashes, so that a quote inside the text cannot be taken for its end;
// line breaks pass through as they are.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
const char* risk_name(risk::Risk risk) {
  switch (risk) {
    case risk::Risk::Safe: return "Safe";
    case risk::Risk::Destructive: return "Destructive";
    default: return "Unknown";
  }
}
}  // namespace

std::string debug(const CardBody& body) {
  if (const auto* p = std::get_if<CardBody::Permission>(&body.value)) {
    return "Permission { lead: " + quoted(p->lead) + ", code: " + (p->code ? "Some(" + quoted(*p->code) + ")" : "None") +
           ", risk: " + risk_name(p->risk) + " }";
  }
  return "Waiting { text: " + quoted(std::get<CardBody::Waiting>(body.value).text) + " }";
}

}  // namespace island::model
