#pragma once
// Where a connection's head is received and kept until its request goes to
// a worker. Grown in fixed steps, each claimed from the byte budget before
// it is made. The first step, all a device's head needs, comes from the
// allocator: mapping and unmapping pages for every connection costs the
// whole process a TLB shootdown each, and doubled a check-in's time. A head
// that outgrows it is mapped from the system directly: later steps grow
// the mapping without copying what came (no old buffer left free behind
// it), and its pages go back to the system the moment the head is let go,
// whatever else the heaps hold around them.

#include <cstddef>
#include <string_view>

namespace tandrel::portal {

class HeadBuffer {
 public:
  HeadBuffer() = default;
  ~HeadBuffer();
  HeadBuffer(const HeadBuffer&) = delete;
  HeadBuffer& operator=(const HeadBuffer&) = delete;

  // `step` more bytes of room (a multiple of the page size); false when the
  // system has none (then nothing changed).
  bool grow(std::size_t step);
  // The pages go back; it is empty again.
  void clear();

  char* data() { return bytes_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {bytes_, size_}; }
  // `n` more bytes were written at data() + size().
  void added(std::size_t n) { size_ += n; }
  // Only the first `n` bytes are kept (the room stays).
  void cut(std::size_t n) { size_ = n < size_ ? n : size_; }

 private:
  char* bytes_ = nullptr;
  bool mapped_ = false;  // else from the allocator
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tandrel::portal
