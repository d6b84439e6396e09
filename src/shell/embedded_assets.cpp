/*
 * Serves embedded page files from a generated table, decompressing each one at most once and
 * keeping the result in a slot beside its row.
 */
#include "shell/embedded_assets.hpp"

#include <brotli/decode.h>

#include <mutex>
#include <optional>

#include "core/log.hpp"

namespace tandrel::shell::assets {

struct AssetTable::Slot {
  std::once_flag once;
  std::optional<ServedAsset> served;
};

namespace {

std::optional<ServedAsset> decode(const EmbeddedAsset& row) {
  std::string body(row.raw_size, '\0');
  // decoded starts as the buffer size and comes back as the count of bytes written. A count other
  // than raw_size counts as failure, as does any decoder error.
  std::size_t decoded = row.raw_size;
  const auto result = BrotliDecoderDecompress(row.size, row.data, &decoded,
                                              reinterpret_cast<std::uint8_t*>(body.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != row.raw_size) {
    log::error("tandrel_lib::assets", "embedded page file does not decompress",
               {{"path", std::string(row.path)}});
    return std::nullopt;
  }
  return ServedAsset{std::string(row.path), std::string(row.mime), std::move(body)};
}

}  // namespace

AssetTable::AssetTable(std::span<const EmbeddedAsset> rows)
    : rows_(rows), slots_(std::make_unique<Slot[]>(rows.size())) {}

AssetTable::~AssetTable() = default;

const ServedAsset* AssetTable::get(std::string_view path) const {
  if (path == "/") path = "/index.html";
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].path != path) continue;
    Slot& slot = slots_[i];
    // call_once makes concurrent first requests decode only once. A failed decode is stored as
    // empty, so later requests return null without retrying.
    std::call_once(slot.once, [&] { slot.served = decode(rows_[i]); });
    return slot.served ? &*slot.served : nullptr;
  }
  return nullptr;
}

const ServedAsset* get(std::string_view path) {
  // Lives for the whole process: window and harness threads may still serve
  // while the program exits.
  static const AssetTable* const table = new AssetTable(embedded_table());
  return table->get(path);
}

}  // namespace tandrel::shell::assets
