// The generated checks of the records that proto_features1_show_test.cpp lists, compiled here once.
#include "core/proto/show.h"
#include "core/tests/proto_subject.h"

VORO_SUBJECT(show::Series);
VORO_SUBJECT(show::Choice);
VORO_SUBJECT(show::GalleryItem);
VORO_SUBJECT(show::AuditShot);
VORO_SUBJECT(show::Body);
VORO_SUBJECT(show::Show);
