// The generated checks of the records that proto_features2_cloud_test.cpp lists, compiled here once.
#include "core/proto/artifacts.h"
#include "core/proto/cloud.h"
#include "core/tests/proto_subject.h"

// A record needs one line here for its subject<T>() entry in proto_features2_cloud_test.cpp. The
// lines down to UsageDay serve the Cloud suite there.
VORO_SUBJECT(credits::Micros);
VORO_SUBJECT(auth::Secret);
VORO_SUBJECT(auth::Device);
VORO_SUBJECT(auth::Identity);
VORO_SUBJECT(account::Plan);
VORO_SUBJECT(account::Me);
VORO_SUBJECT(account::Caps);
VORO_SUBJECT(account::DayMonth);
VORO_SUBJECT(account::Wallet);
VORO_SUBJECT(cloud::CloudAccount);
VORO_SUBJECT(cloud::AiCredential);
VORO_SUBJECT(account::Machine);
VORO_SUBJECT(stats::UsageDay);
// From here on the lines serve the Artifacts suite, in the same order as its list, which makes a
// forgotten record easy to spot.
VORO_SUBJECT(artifacts::Person);
VORO_SUBJECT(artifacts::ArtifactOrigin);
VORO_SUBJECT(artifacts::ArtifactSummary);
VORO_SUBJECT(artifacts::ArtifactList);
VORO_SUBJECT(artifacts::SharedVersion);
VORO_SUBJECT(artifacts::VersionInfo);
VORO_SUBJECT(artifacts::Grant);
VORO_SUBJECT(artifacts::Invite);
VORO_SUBJECT(artifacts::GrantResult);
VORO_SUBJECT(artifacts::ArtifactDetail);
VORO_SUBJECT(artifacts::Published);
VORO_SUBJECT(artifact::ArtifactPatch);
VORO_SUBJECT(artifact::PublishRequest);
VORO_SUBJECT(artifact::ArtifactCall);
VORO_SUBJECT(artifact::ArtifactReply);
