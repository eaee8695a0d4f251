/*
 * Provides the codecs for artifacts and writes the debug text of two replies by hand, keeping the
 * link and the sign-in code out of it.
 */
#include "core/proto/artifacts.h"

#include "core/proto/codec.h"

namespace artifact {

void ArtifactReply::Url::voro_debug(proto::DebugWriter& d) const {
  d.begin_tuple("Url");
  d.element();
  // The mark is fixed, so the text doesn't even show whether the link is empty.
  d.atom("***");
  d.end_tuple();
}

void ArtifactReply::SignIn::voro_debug(proto::DebugWriter& d) const {
  d.begin_struct("SignIn");
  d.field("code");
  // Only the code is masked; api is printed with its real value.
  d.atom("***");
  d.field("api");
  d.quoted(api);
  d.end_struct();
}

}  // namespace artifact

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
VORO_CODEC(artifacts::ArtifactContent);
VORO_CODEC(artifacts::HandoffLink);
VORO_CODEC(artifact::ArtifactPatch);
VORO_CODEC(artifact::PublishRequest);
VORO_CODEC(artifact::ArtifactCall);
VORO_CODEC(artifact::ArtifactReply);
