#pragma once
// Blocks side by side a tile at a time, for any kernel that advances K blocks together: readers
// and writers that turn K rows of K positions into K vectors of one position each and back, and
// how many blocks go side by side.

#include <cstddef>
#include <cstdint>

#include "lanes.hpp"

namespace morvane::algo::MORVANE_ISA {

// The readers and writers are inlined by every compiler: left out of line (as GCC leaves them in
// the extremes' drivers), the tile goes through memory at every position.
#define MORVANE_TILE_INLINE [[gnu::always_inline]] inline

// Position k of every lane, where each lane's block is a row of its own, read K positions at a
// time: a K x K tile is loaded row by row and transposed in registers, so every position is
// one vector. Reads must go forward (each tile is loaded once).
template <class L, class E>
struct TiledReader {
  static constexpr std::size_t K = L::width;
  E* const* rows;
  std::size_t len;
  std::size_t tile_start = ~std::size_t{0};
  typename L::Value tile[K] = {};

  MORVANE_TILE_INLINE typename L::Value load(std::size_t k) noexcept {
    const std::size_t start = k / K * K;
    if (start != tile_start) {
      tile_start = start;
      if (start + K <= len) {
        for (std::size_t lane = 0; lane < K; ++lane) tile[lane] = L::load(rows[lane] + start);
        L::transpose(tile);
      } else {
        for (std::size_t p = 0; start + p < len; ++p) {
          for (std::size_t lane = 0; lane < K; ++lane) tile[p][lane] = rows[lane][start + p];
        }
      }
    }
    return tile[k - start];
  }
};

// The writing counterpart: positions are stored in order, 0 to len - 1, and each completed tile
// is transposed back into the rows. finish() writes the last one.
template <class L, class E>
struct TiledWriter {
  static constexpr std::size_t K = L::width;
  E* const* rows;
  std::size_t len;
  std::size_t tile_start = 0;
  typename L::Value tile[K] = {};

  MORVANE_TILE_INLINE void store(std::size_t k, typename L::Value v) noexcept {
    if (k - tile_start >= K) {
      flush();
      tile_start = k / K * K;
    }
    tile[k - tile_start] = v;
  }
  void finish() noexcept { flush(); }

 private:
  MORVANE_TILE_INLINE void flush() noexcept {
    if (tile_start + K <= len) {
      L::transpose(tile);
      // Everything read before the first store: a vector store may alias anything, this writer's
      // own fields included, and what is read after it is read again after every one.
      E* to[K];
      typename L::Value from[K];
      for (std::size_t lane = 0; lane < K; ++lane) {
        to[lane] = rows[lane] + tile_start;
        from[lane] = tile[lane];
      }
      for (std::size_t lane = 0; lane < K; ++lane) L::store(to[lane], from[lane]);
    } else {
      for (std::size_t p = 0; tile_start + p < len; ++p) {
        for (std::size_t lane = 0; lane < K; ++lane) rows[lane][tile_start + p] = tile[p][lane];
      }
    }
  }
};

// How many blocks go side by side: one vector of the build's instruction set, at most 256 bits
// (the recursions and running totals gain nothing from wider ones).
template <class T>
inline constexpr std::size_t kLaneCount = kNarrowVectorBytes / sizeof(T);

#undef MORVANE_TILE_INLINE

}  // namespace morvane::algo::MORVANE_ISA
