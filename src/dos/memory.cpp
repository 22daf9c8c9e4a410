#include "dos/memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "dos/private/host.h"

namespace dos {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Private pages with the huge-page hint; nullptr when there are none.
void* map_block(size_t room) {
  HostCalls& h = host_calls();
  void* p = h.map_pages(room);
  if (!p) return nullptr;
  h.advise_huge_pages(p, room);  // a hint: refused, the block stays in small pages
  return p;
}

}  // namespace

MemoryBlock::~MemoryBlock() { clear(); }

void MemoryBlock::clear() {
  if (data_ && mapped_) host_calls().unmap_pages(data_, room_);
  else std::free(data_);
  data_ = nullptr;
  size_ = room_ = 0;
  mapped_ = false;
}

// Blocks smaller than a huge page come from the heap: the mapping would
// not save a fault.
bool MemoryBlock::resize(size_t size) {
  if (size <= room_) {
    size_ = size;
    return true;
  }
  const bool large = size >= kHugePage;
  const size_t room = large ? (size + kHugePage - 1) / kHugePage * kHugePage : size;
  void* p = large ? map_block(room) : nullptr;
  const bool mapped = p != nullptr;
  if (!p) p = std::malloc(size);
  if (!p) {
    clear();
    return false;
  }
  if (data_ && size_) std::memcpy(p, data_, size_);
  clear();
  data_ = static_cast<uint8_t*>(p);
  size_ = size;
  room_ = mapped ? room : size;
  mapped_ = mapped;
  return true;
}

}  // namespace dos
