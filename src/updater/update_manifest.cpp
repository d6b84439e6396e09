/*
 * Decodes the release manifest text into UpdateManifest through the json decode helpers. Two
 * record shapes list the accepted keys, and read_record hands each present key's index to a
 * callback that reads the matching field. Artifacts are read as a map from platform name to an
 * artifact record. Any decode error is returned under one common prefix.
 */
#include "updater/update_manifest.hpp"

#include <array>

#include "json/decode.hpp"

namespace tandrel::updater {
namespace {

using json::RecordForm;
using json::RecordShape;
using json::TextSource;

constexpr std::array<std::string_view, 2> kArtifactKeys = {"url", "minisig"};
// The mask sets bits 0 and 1, one for each position in kArtifactKeys, so "url" and "minisig" are
// both needed.
constexpr RecordShape kArtifactShape{"struct Artifact", kArtifactKeys, 0b11,
                                     RecordForm::ObjectOnly};

constexpr std::array<std::string_view, 4> kManifestKeys = {"version", "notes", "date", "artifacts"};
// Bits 0 and 3 are set, the positions of "version" and "artifacts", which are the two keys the
// manifest must carry.
constexpr RecordShape kManifestShape{"struct Manifest", kManifestKeys, 0b1001,
                                     RecordForm::ObjectOnly};

bool read_artifact(TextSource& s, UpdateArtifact& out) {
  return json::read_record(s, kArtifactShape, [&](TextSource& src, std::size_t i) {
    return json::read_string(src, i == 0 ? out.url : out.minisig);
  });
}

bool read_manifest(TextSource& s, UpdateManifest& out) {
  return json::read_record(s, kManifestShape, [&](TextSource& src, std::size_t i) {
    switch (i) {
      case 0:
        return json::read_string(src, out.version);
      case 1:
        return json::read_optional_string(src, out.notes);
      case 2:
        return json::read_optional_string(src, out.date);
      default:
        return json::read_map(src, "a map", [&](TextSource& entry, std::string platform) {
          // This is checked before indexing because operator[] would otherwise create the entry,
          // and a second "linux-x86_64" would then overwrite the first.
          if (out.artifacts.contains(platform)) {
            return entry.fail("duplicate platform `" + platform + "`");
          }
          return read_artifact(entry, out.artifacts[platform]);
        });
    }
  });
}

}  // namespace

Result<UpdateManifest> read_update_manifest(std::string_view text) {
  auto manifest = json::decode_text<UpdateManifest>(text, read_manifest);
  if (!manifest) {
    return fail(TandrelError::other("release manifest is not valid: " + manifest.error().message));
  }
  return std::move(*manifest);
}

}  // namespace tandrel::updater
