// The generated checks of the records that proto_features1_central_test.cpp lists, compiled here once.
#include "core/proto/central.h"
#include "core/tests/proto_subject.h"

// The order follows the two suites of proto_features1_central_test.cpp: ItemId through SecretSlot
// are the CentralParts list, Item through Index the Central list. Each type has one line here and
// one subject<T>() there, so add, remove or rename a type in both places, and keep the order to
// make gaps easy to spot.
VORO_SUBJECT(central::ItemId);
VORO_SUBJECT(central::Format);
VORO_SUBJECT(central::Scope);
VORO_SUBJECT(central::Owner);
VORO_SUBJECT(central::Why);
VORO_SUBJECT(central::Reload);
VORO_SUBJECT(central::Edit);
VORO_SUBJECT(central::State);
VORO_SUBJECT(central::Ptr);
VORO_SUBJECT(central::LinkRef);
VORO_SUBJECT(central::StepAction);
VORO_SUBJECT(central::Op);
VORO_SUBJECT(central::Change);
VORO_SUBJECT(central::Locator);
VORO_SUBJECT(central::Reader);
VORO_SUBJECT(central::Budget);
VORO_SUBJECT(central::Stats);
VORO_SUBJECT(central::SecretSlot);
VORO_SUBJECT(central::Item);
VORO_SUBJECT(central::Fix);
VORO_SUBJECT(central::Issue);
VORO_SUBJECT(central::Step);
VORO_SUBJECT(central::Diagnostic);
VORO_SUBJECT(central::Plan);
VORO_SUBJECT(central::memory::IndexLine);
VORO_SUBJECT(central::Doc);
VORO_SUBJECT(central::Version);
VORO_SUBJECT(central::FeedEntry);
VORO_SUBJECT(central::ToolInfo);
VORO_SUBJECT(central::SearchHit);
VORO_SUBJECT(central::Index);
