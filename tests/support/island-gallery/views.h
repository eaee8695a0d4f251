// tests/support/island-gallery/views.h: one view of each of the island's
// thirteen kinds, with the texts the model would compose for them in
// English, for the gallery to lay out and draw.
#pragma once

#include <string>
#include <vector>

#include "menubar/island/model/view.h"

namespace gallery {

struct Sample {
  std::string file;  // the file name's stem ("card", "list", ...)
  island::model::View view;
};

// In the View's variant order, one each, with two cards (a permission
// question and a finished turn's question) and two lists (sessions, and
// none: the large mascot).
std::vector<Sample> samples();

}  // namespace gallery
