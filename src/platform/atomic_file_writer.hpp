#pragma once
// Replacing a file with content that arrives in pieces (a download): the
// pieces go to a temporary file beside the target, which takes the target's
// place in one step once everything is in and checked. Readers see the old
// file or the new one, never a part; the content never has to sit in memory.
//
//   AtomicFileWriter out(target);
//   if (auto ec = out.open()) ...;
//   for each piece: if (auto ec = out.write(piece)) ...;
//   std::string_view all;  out.view(all);   // check it
//   if (auto ec = out.commit()) ...;
//
// The temporary file is named as replace_file_atomically names its own
// (atomic_temp_name: ".<name>.tmp-<pid>-<n>" beside the target), and those
// that killed writers left in the folder are removed first, as there. Over an existing file it is
// readable by its owner only until commit gives it the target's permission bits; a new file gets
// 0666 less the umask. A writer that goes away without a commit removes it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tandrel::platform {

class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::filesystem::path target);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the temporary file. A target that is a symbolic link has the
  // file it points to replaced (the link stays), as replace_file_atomically.
  std::error_code open();
  std::error_code write(std::string_view bytes);
  // Everything written so far, mapped read-only (not copied into memory);
  // valid until commit or the writer goes. No more writes after it.
  std::error_code view(std::string_view& bytes);
  // Syncs the file, gives it the target's permission bits and renames it
  // over the target. On failure the target is untouched and the temporary
  // file is removed.
  std::error_code commit();

  const std::string& temp_path() const { return temp_; }
  std::size_t size() const { return size_; }

 private:
  void discard();
  void unmap();

  std::filesystem::path target_given_;
  std::string target_;
  std::string folder_;
  std::string temp_;
  int fd_ = -1;
  std::size_t size_ = 0;
  void* mapping_ = nullptr;
  bool viewed_ = false;
  bool existed_ = false;
};

}  // namespace tandrel::platform
