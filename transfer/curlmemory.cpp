#include "transfer/curlmemory.h"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace transfer {
namespace {

constexpr std::size_t kPage = 4096;
// One block per connection a client may run at once, and some to spare;
// more at the same time come from the C library.
constexpr std::size_t kBlocks = 8;

struct Pool {
  std::size_t size = 0;
  // Made as they are first needed, then kept.
  std::array<std::atomic<char*>, kBlocks> blocks{};
  std::array<std::atomic<bool>, kBlocks> lent{};
  std::mutex making;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

int SlotOf(const void* p) {
  const Pool& pool = ThePool();
  if (!p || pool.size == 0) return -1;
  for (std::size_t i = 0; i < kBlocks; ++i)
    if (pool.blocks[i].load() == p) return static_cast<int>(i);
  return -1;
}

// A block aligned to a page; never given back.
char* NewBlock(std::size_t size) {
  void* raw = std::malloc(size + kPage);
  if (!raw) return nullptr;
  const auto address = reinterpret_cast<std::uintptr_t>(raw);
  return static_cast<char*>(raw) + (kPage - address % kPage) % kPage;
}

void* Lend(Pool& pool) {
  for (std::size_t i = 0; i < kBlocks; ++i) {
    bool expected = false;
    if (pool.blocks[i].load() && pool.lent[i].compare_exchange_strong(expected, true))
      return pool.blocks[i].load();
  }
  return nullptr;
}

void* Malloc(std::size_t size) {
  Pool& pool = ThePool();
  if (size != pool.size) return std::malloc(size);
  if (void* block = Lend(pool)) return block;
  const std::lock_guard lock(pool.making);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    if (pool.blocks[i].load()) continue;
    char* block = NewBlock(size);
    if (!block) break;
    pool.lent[i] = true;
    pool.blocks[i] = block;
    return block;
  }
  return std::malloc(size);
}

void Free(void* p) {
  if (const int slot = SlotOf(p); slot >= 0) {
    ThePool().lent[static_cast<std::size_t>(slot)] = false;
    return;
  }
  std::free(p);
}

void* Realloc(void* p, std::size_t size) {
  if (const int slot = SlotOf(p); slot >= 0) {
    // curl does not resize its upload buffer; should it, the block's bytes
    // move to memory of the C library.
    void* moved = std::malloc(size);
    if (!moved) return nullptr;
    std::memcpy(moved, p, size < ThePool().size ? size : ThePool().size);
    Free(p);
    return moved;
  }
  return std::realloc(p, size);
}

char* Strdup(const char* text) {
  const std::size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(std::malloc(length));
  if (copy) std::memcpy(copy, text, length);
  return copy;
}

void* Calloc(std::size_t count, std::size_t size) {
  return std::calloc(count, size);
}

}  // namespace

void InitCurlWithPooledBlocks(std::size_t pooledSize) {
  static std::once_flag once;
  std::call_once(once, [pooledSize] {
    ThePool().size = pooledSize;
    curl_global_init_mem(CURL_GLOBAL_DEFAULT, Malloc, Free, Realloc, Strdup, Calloc);
  });
}

bool IsPooledBlock(const void* p) {
  return SlotOf(p) >= 0;
}

int PooledBlocksInUse() {
  int used = 0;
  for (const std::atomic<bool>& lent : ThePool().lent) used += lent ? 1 : 0;
  return used;
}

}  // namespace transfer
