#include "core/proto/automation.h"

#include "core/proto/codec.h"

VORO_CODEC(automation::Action);
VORO_CODEC(automation::Rule);
VORO_CODEC(automation::Subject);
VORO_CODEC(automation::Event);
VORO_CODEC(automation::Outcome);
VORO_CODEC(automation::Firing);
VORO_CODEC(automation::RuleState);
VORO_CODEC(automation::ProjectRules);
