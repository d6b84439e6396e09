#include "portal/front/head_buffer.hpp"

#include <sys/mman.h>

namespace tandrel::portal {

HeadBuffer::~HeadBuffer() {
  clear();
}

bool HeadBuffer::grow(std::size_t step) {
  void* bytes = nullptr;
  if (bytes_ == nullptr) {
    bytes = ::mmap(nullptr, step, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
    bytes = ::mremap(bytes_, capacity_, capacity_ + step, MREMAP_MAYMOVE);
  }
  if (bytes == MAP_FAILED) return false;
  bytes_ = static_cast<char*>(bytes);
  capacity_ += step;
  return true;
}

void HeadBuffer::clear() {
  if (bytes_ != nullptr) ::munmap(bytes_, capacity_);
  bytes_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace tandrel::portal
