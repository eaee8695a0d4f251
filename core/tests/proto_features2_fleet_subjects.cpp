// The generated checks of the records that proto_features2_fleet_test.cpp lists, compiled here once.
#include "core/proto/http.h"
#include "core/proto/installer.h"
#include "core/proto/machines.h"
#include "core/proto/stations.h"
#include "core/tests/proto_subject.h"

// Instantiates the shared record checks for machines, stations, HTTP calls and the installer.
// Their subject<T>() entries stand in the Fleet and Shipyard lists of the test file, so a record
// is added or removed in both places.
VORO_SUBJECT(machines::Machine);
VORO_SUBJECT(machines::Link);
VORO_SUBJECT(machines::MachineView);
VORO_SUBJECT(machines::MachineStats);
VORO_SUBJECT(postos::Posto);
VORO_SUBJECT(postos::ProjectPostos);
VORO_SUBJECT(postos::PostoRule);
VORO_SUBJECT(postos::RunOutput);
VORO_SUBJECT(http::HttpRequest);
VORO_SUBJECT(http::HttpCall);
VORO_SUBJECT(shipyard::Installed);
VORO_SUBJECT(shipyard::Change);
VORO_SUBJECT(shipyard::Action);
VORO_SUBJECT(shipyard::Job);
VORO_SUBJECT(shipyard::Regression);
VORO_SUBJECT(shipyard::CliState);
