// Large memory blocks: their bytes survive a growth, and a host that has
// no mapping to give still gets a block from the heap.
#include <gtest/gtest.h>

#include <cstring>

#include "dos/private/host.h"
#include "dos/memory.h"

namespace {

constexpr size_t kLarge = size_t{5} << 20;  // beyond two huge pages

TEST(DosMemory, GrowingKeepsTheBytesWhereverTheBlockLives) {
  for (bool refuse_mapping : {false, true}) {
    dos::restore_host_calls();
    int maps = 0;
    static int* counter;
    counter = &maps;
    if (refuse_mapping) dos::host_calls().map_pages = [](size_t) -> void* { return nullptr; };
    else dos::host_calls().advise_huge_pages = [](void*, size_t) { return ++*counter, 0; };
    dos::MemoryBlock block;
    ASSERT_TRUE(block.resize(1000));
    std::memset(block.data(), 'a', 1000);
    ASSERT_TRUE(block.resize(kLarge));
    ASSERT_EQ(block.size(), kLarge);
    block.data()[kLarge - 1] = 'z';
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data()), 1000), std::string(1000, 'a'));
    EXPECT_EQ(block.data()[kLarge - 1], 'z');
    EXPECT_EQ(maps, refuse_mapping ? 0 : 1) << "a large block is mapped with the huge-page hint";
    ASSERT_TRUE(block.resize(10));  // shrinking keeps the room
    EXPECT_EQ(block.data()[0], 'a');
    block.clear();
    EXPECT_EQ(block.size(), 0u);
    EXPECT_EQ(block.data(), nullptr);
  }
  dos::restore_host_calls();
}

}  // namespace
