/*
 * Grows the buffer in steps: the first comes from malloc, the second copies the bytes into one
 * anonymous mapping of the whole capacity, and later ones extend that mapping with mremap. clear
 * releases whichever kind is held and leaves the buffer empty.
 */
#include "portal/front/head_buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

namespace tandrel::portal {

HeadBuffer::~HeadBuffer() {
  clear();
}

bool HeadBuffer::grow(std::size_t step) {
  void* bytes = nullptr;
  if (bytes_ == nullptr) {
    bytes = std::malloc(step);
    if (bytes == nullptr) return false;
  } else if (!mapped_) {
    // If mmap fails, the heap block and the buffer's fields stay as they were.
    bytes = ::mmap(nullptr, capacity_ + step, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (bytes == MAP_FAILED) return false;
    std::memcpy(bytes, bytes_, size_);
    std::free(bytes_);
    mapped_ = true;
  } else {
    // MREMAP_MAYMOVE lets the kernel move the pages instead of failing when it cannot extend in
    // place.
    bytes = ::mremap(bytes_, capacity_, capacity_ + step, MREMAP_MAYMOVE);
    if (bytes == MAP_FAILED) return false;
  }
  bytes_ = static_cast<char*>(bytes);
  capacity_ += step;
  return true;
}

void HeadBuffer::clear() {
  if (mapped_) {
    ::munmap(bytes_, capacity_);
  } else {
    std::free(bytes_);
  }
  mapped_ = false;
  bytes_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace tandrel::portal
