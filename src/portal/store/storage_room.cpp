/*
 * Reads the data folder's file system through statvfs, derives the reserve kept free there, sums
 * the database and log sizes, and formats byte counts for log lines.
 */
#include "portal/store/storage_room.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>

namespace tandrel::portal {

std::optional<DiskSpace> read_disk_space(const std::filesystem::path& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return std::nullopt;
  // When f_frsize is 0, f_bsize is used as the block unit. For example, 1000 free blocks of 4096
  // bytes give 4096000 bytes available.
  const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  return DiskSpace{static_cast<std::uint64_t>(fs.f_bavail) * unit,
                   static_cast<std::uint64_t>(fs.f_blocks) * unit};
}

std::uint64_t disk_reserve(const DiskSpace& disk) {
  // A 100 GiB disk keeps 5 GiB free; a 10 GiB disk would keep 512 MiB, so 1 GiB is kept instead.
  return std::max(disk.total / 20, kMinDiskReserve);
}

std::uint64_t database_bytes(const std::filesystem::path& data_dir) {
  std::uint64_t bytes = 0;
  for (const char* name : {"portal.db", "portal.db-wal"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(data_dir / name, ec);
    // A file that is missing or unreadable adds nothing.
    if (!ec) bytes += size;
  }
  return bytes;
}

std::string size_text(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Stopping at index 5 keeps the unit within kUnits.
  while (value >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  char number[32];
  std::snprintf(number, sizeof number, "%.1f", value);
  // Whole units as such ("192 KiB"), others with one decimal ("3.2 GiB").
  std::string text = number;
  // For example, 196608 bytes becomes 192.0, printed as "192 KiB".
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text + " " + kUnits[unit];
}

}  // namespace tandrel::portal
