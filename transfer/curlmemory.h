#pragma once

#include <cstddef>

// libcurl's memory, as the client gives it: everything from the C library,
// except the blocks of `pooledSize` bytes (the upload buffer curl takes for
// every transfer), which come from a few page-aligned blocks made once and
// kept. A fresh buffer for every file meant a new mapping of the memory and
// its pages faulted in again, at an address 16 bytes past a page where the
// C library put it: the copy of the file into it cost more than the rest of
// the client.
namespace transfer {

// Initialises libcurl with those functions; once per process, before any
// other use of libcurl (later calls do nothing).
void InitCurlWithPooledBlocks(std::size_t pooledSize);

// For tests: whether `p` is one of the pooled blocks, and how many of them
// are lent out now.
bool IsPooledBlock(const void* p);
int PooledBlocksInUse();

}  // namespace transfer
