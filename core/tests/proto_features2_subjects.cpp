// The generated checks of the records that proto_features2_test.cpp lists, compiled here once.
#include "core/proto/automation.h"
#include "core/proto/operation.h"
#include "core/proto/pipeline.h"
#include "core/tests/proto_subject.h"

// Expands the shared record checks for eight automation, four pipeline and four operation types,
// one line each. The suites fetch the same sixteen through `proto_checks::subject`, so a type
// added to a suite needs its line here too.
VORO_SUBJECT(automation::Action);
VORO_SUBJECT(automation::Rule);
VORO_SUBJECT(automation::Subject);
VORO_SUBJECT(automation::Event);
VORO_SUBJECT(automation::Outcome);
VORO_SUBJECT(automation::Firing);
VORO_SUBJECT(automation::RuleState);
VORO_SUBJECT(automation::ProjectRules);
VORO_SUBJECT(pipeline::Step);
VORO_SUBJECT(pipeline::Stage);
VORO_SUBJECT(pipeline::Run);
VORO_SUBJECT(pipeline::Control);
VORO_SUBJECT(operation::StepAction);
VORO_SUBJECT(operation::OpState);
VORO_SUBJECT(operation::Step);
VORO_SUBJECT(operation::Operation);
