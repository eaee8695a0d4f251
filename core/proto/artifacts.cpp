#include "core/proto/artifacts.h"

#include "core/proto/codec.h"

VORO_CODEC(artifacts::Person);
VORO_CODEC(artifacts::ArtifactOrigin);
VORO_CODEC(artifacts::ArtifactSummary);
VORO_CODEC(artifacts::ArtifactList);
VORO_CODEC(artifacts::SharedVersion);
VORO_CODEC(artifacts::VersionInfo);
VORO_CODEC(artifacts::Grant);
VORO_CODEC(artifacts::Invite);
VORO_CODEC(artifacts::GrantResult);
VORO_CODEC(artifacts::ArtifactDetail);
VORO_CODEC(artifacts::Published);
VORO_CODEC(artifact::ArtifactPatch);
VORO_CODEC(artifact::PublishRequest);
VORO_CODEC(artifact::ArtifactCall);
VORO_CODEC(artifact::ArtifactReply);
