#pragma once
// The page's files, compiled into the program Brotli-compressed by the
// embed-assets generator (tools/generators/) and served decompressed. The
// window's scheme handler and the test harness both answer from here; no
// page file is ever read from disk.
//
//   if (const auto* asset = assets::get("/")) respond(asset->mime, asset->body);

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tandrel::shell::assets {

// One row of a generated table.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-<hash>.js", ...
  std::string_view mime;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t raw_size;  // length once decompressed
};

// A file ready to serve.
struct ServedAsset {
  std::string path;
  std::string mime;
  std::string body;
};

// Looks paths up in one generated table. Each file is decompressed on its
// first request and kept; a stream that does not decompress to its recorded
// length is treated as absent. Safe to use from several threads.
class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> rows);
  ~AssetTable();
  AssetTable(const AssetTable&) = delete;
  AssetTable& operator=(const AssetTable&) = delete;

  // The file for a request path ("/" is "/index.html"), or null. The path is
  // matched exactly: no query, no decoding, no other aliases.
  const ServedAsset* get(std::string_view path) const;
  std::span<const EmbeddedAsset> rows() const { return rows_; }

 private:
  struct Slot;
  std::span<const EmbeddedAsset> rows_;
  std::unique_ptr<Slot[]> slots_;
};

// The program's page (generated from the folder the build names in
// TANDREL_FRONTEND_DIST).
std::span<const EmbeddedAsset> embedded_table();
// get() over the program's page.
const ServedAsset* get(std::string_view path);

}  // namespace tandrel::shell::assets
