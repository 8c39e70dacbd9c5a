#include "inspect/damage_map.h"

#include <algorithm>

#include "inspect/format.h"

namespace tald::inspect {

DamageMap::DamageMap(std::uint64_t size, unsigned width)
    : size_(size), cells_(static_cast<std::size_t>(std::min<std::uint64_t>(width, size)), 0) {}

// The last cell starting at or before byte: cell_start(c) <= byte holds
// exactly for c < (byte + 1) * cells / size.
std::uint64_t DamageMap::cell_of(std::uint64_t byte) const {
  const std::uint64_t n = cells_.size();
  return ((byte + 1) * n + size_ - 1) / size_ - 1;
}

void DamageMap::add(std::uint64_t begin, std::uint64_t end) {
  end = std::min(end, size_);
  if (begin >= end) return;
  for (std::uint64_t c = cell_of(begin), last = cell_of(end - 1); c <= last; ++c) {
    const std::uint64_t from = std::max(begin, cell_start(c));
    const std::uint64_t to = std::min(end, cell_start(c + 1));
    cells_[c] += to - from;
  }
}

std::string DamageMap::legend() const {
  const std::uint64_t n = cells_.size();
  const std::uint64_t small = size_ / n;
  std::string text = count(n, "cell", "cells") + " of " + grouped(small);
  if (size_ % n != 0) text += " or " + grouped(small + 1);
  return text + (small == 1 && size_ % n == 0 ? " byte" : " bytes");
}

std::string DamageMap::cells() const {
  std::string line;
  for (std::uint64_t c = 0; c < cells_.size(); ++c) {
    const std::uint64_t length = cell_start(c + 1) - cell_start(c);
    // Packets that overlap (a malformed patch) may count a byte twice.
    line += cells_[c] == 0 ? '.' : cells_[c] >= length ? '#' : '+';
  }
  return line;
}

std::string DamageMap::scale() const {
  const std::size_t n = cells_.size();
  const std::string end = grouped(size_);
  if (n < end.size() + 2) return "0 " + end;
  std::string line(n, ' ');
  line[0] = '0';
  line.replace(n - end.size(), end.size(), end);
  const std::size_t middle = n / 2;
  const std::string label = grouped(cell_start(middle));
  // One blank at least on either side of the middle label.
  if (middle >= 2 && middle + label.size() + 1 <= n - end.size()) {
    line.replace(middle, label.size(), label);
  }
  return line;
}

}  // namespace tald::inspect
