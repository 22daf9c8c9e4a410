// Large memory blocks, for a file read whole into memory.
//
// A block of many pages that is filled at once (the routing directory of
// 30,000 users is nearly 4 MB) costs one page fault per 4 KiB page when it
// comes from the heap, which is most of the time of its read. A block asked
// for here is mapped in huge pages where the host gives them (2 MiB a
// fault) and from the heap otherwise; its bytes are undefined until
// written.
//
//   dos::MemoryBlock block;
//   if (!block.resize(size)) ...  // no memory: the block is empty
//   read_into(block.data(), block.size());
//
// resize() keeps the first min(old, new) bytes and returns false (leaving
// the block empty) when the host has no memory for it. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace dos {

class MemoryBlock {
 public:
  MemoryBlock() = default;
  ~MemoryBlock();
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;
  // Moving hands the bytes over; the block moved from is empty.
  MemoryBlock(MemoryBlock&& other) noexcept { swap(other); }
  MemoryBlock& operator=(MemoryBlock&& other) noexcept {
    MemoryBlock gone(std::move(other));
    swap(gone);
    return *this;
  }

  [[nodiscard]] bool resize(size_t size);
  void clear();
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void swap(MemoryBlock& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(room_, other.room_);
    std::swap(mapped_, other.mapped_);
  }

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t room_ = 0;     // bytes mapped or allocated
  bool mapped_ = false;  // from the host's mapping, else the heap
};

}  // namespace dos
