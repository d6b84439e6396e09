#pragma once
// How much room the portal's data may take: the free space of the file
// system that holds the data folder, and the reserve it always leaves there
// (the larger of 5 % of that file system and 1 GiB), so the portal never
// fills the disk under the database, the logs and everything else on it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tandrel::portal {

struct DiskSpace {
  std::uint64_t available = 0;  // to an unprivileged process
  std::uint64_t total = 0;
};

// Reads the file system holding a folder; none when it cannot be read.
using DiskReading = std::function<std::optional<DiskSpace>(const std::filesystem::path&)>;

std::optional<DiskSpace> read_disk_space(const std::filesystem::path& dir);

inline constexpr std::uint64_t kMinDiskReserve = std::uint64_t{1} << 30;

// The larger of 5 % of the file system and 1 GiB.
std::uint64_t disk_reserve(const DiskSpace& disk);

// The database file and its write-ahead log, in bytes.
std::uint64_t database_bytes(const std::filesystem::path& data_dir);

// "812 KiB", "3.2 GiB": a size for a log line.
std::string size_text(std::uint64_t bytes);

}  // namespace tandrel::portal
