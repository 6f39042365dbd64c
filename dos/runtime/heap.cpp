// The heap behind operator new and delete: the space between .bss and the
// stack, handed out first fit from a list of free blocks kept in address
// order, so a freed block merges with its free neighbours. A new that
// can't be met ends the process with kExitOutOfMemory (the code is built
// without exceptions, and the headers expect new never to return null);
// the nothrow forms return null instead.
#include <cstddef>
#include <cstdint>
#include <new>

#include "dos.h"

extern "C" char __heap_start[];
extern "C" char __heap_end[];

namespace {

// Each block starts with its header; `size` counts the header too. The
// user's bytes follow it, aligned to 8.
struct Block {
  std::size_t size;
  Block* next;  // the next free block; unused while allocated
};
constexpr std::size_t kAlign = 8;
static_assert(sizeof(Block) == kAlign);

Block* freeList = nullptr;
bool prepared = false;

void prepare() {
  const auto start = (reinterpret_cast<std::uintptr_t>(__heap_start) + kAlign - 1) & ~(kAlign - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(__heap_end) & ~(kAlign - 1);
  freeList = reinterpret_cast<Block*>(start);
  freeList->size = end - start;
  freeList->next = nullptr;
  prepared = true;
}

void* allocate(std::size_t bytes) {
  if (!prepared) prepare();
  if (bytes > 0xFFF0u) return nullptr;
  std::size_t need = (bytes + sizeof(Block) + kAlign - 1) & ~(kAlign - 1);
  if (need < 2 * sizeof(Block)) need = 2 * sizeof(Block);
  for (Block** link = &freeList; *link != nullptr; link = &(*link)->next) {
    Block* block = *link;
    if (block->size < need) continue;
    if (block->size - need >= 2 * sizeof(Block)) {
      // Split: the rest stays free in the block's place.
      auto* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(block) + need);
      rest->size = block->size - need;
      rest->next = block->next;
      *link = rest;
      block->size = need;
    } else {
      *link = block->next;
    }
    return block + 1;
  }
  return nullptr;
}

// Joins `block` with the free block right after it, if they touch.
void mergeWithNext(Block* block) {
  Block* next = block->next;
  if (next != nullptr && reinterpret_cast<char*>(block) + block->size == reinterpret_cast<char*>(next)) {
    block->size += next->size;
    block->next = next->next;
  }
}

void release(void* pointer) {
  if (pointer == nullptr) return;
  Block* block = static_cast<Block*>(pointer) - 1;
  Block* before = nullptr;
  Block* after = freeList;
  while (after != nullptr && after < block) {
    before = after;
    after = after->next;
  }
  block->next = after;
  mergeWithNext(block);
  if (before == nullptr) {
    freeList = block;
  } else {
    before->next = block;
    mergeWithNext(before);
  }
}

void* allocateOrEnd(std::size_t bytes) {
  void* pointer = allocate(bytes);
  if (pointer == nullptr) dos::exit(dos::kExitOutOfMemory);
  return pointer;
}

}  // namespace

namespace dos {

HeapState heapState() {
  if (!prepared) prepare();
  HeapState state{0, 0};
  for (const Block* block = freeList; block != nullptr; block = block->next) {
    const std::size_t usable = block->size - sizeof(Block);
    state.freeBytes += usable;
    if (usable > state.largestBlock) state.largestBlock = usable;
  }
  return state;
}

}  // namespace dos

void* operator new(std::size_t bytes) { return allocateOrEnd(bytes); }
void* operator new[](std::size_t bytes) { return allocateOrEnd(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return allocate(bytes); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
