/*
 * Provides the codec definitions for the catalogue's building blocks, which central_parts.h
 * declares extern; a record nested in another, such as Scope::Project, has no line of its own.
 */
#include "core/proto/central_parts.h"

#include "core/proto/codec.h"

VORO_CODEC(central::ItemId);
VORO_CODEC(central::Format);
VORO_CODEC(central::Scope);
VORO_CODEC(central::Owner);
VORO_CODEC(central::Why);
VORO_CODEC(central::Reload);
VORO_CODEC(central::Edit);
VORO_CODEC(central::State);
VORO_CODEC(central::Ptr);
VORO_CODEC(central::LinkRef);
VORO_CODEC(central::StepAction);
VORO_CODEC(central::Op);
VORO_CODEC(central::Change);
VORO_CODEC(central::Locator);
VORO_CODEC(central::Reader);
VORO_CODEC(central::Budget);
VORO_CODEC(central::Stats);
VORO_CODEC(central::SecretSlot);
