// A file drawn as one line of cells, each an equal share of its bytes,
// marked by how much of the share is damaged: '.' none, '+' some, '#' all.
// Ranges are added as they are found, so the map costs its cells only.
#ifndef TALD_INSPECT_DAMAGE_MAP_H_
#define TALD_INSPECT_DAMAGE_MAP_H_

#include <cstdint>
#include <string>
#include <vector>

namespace tald::inspect {

class DamageMap {
 public:
  // A file of `size` bytes in `width` cells, or in `size` cells of one byte
  // if it is smaller. REQUIRES: size > 0, width > 0.
  DamageMap(std::uint64_t size, unsigned width);

  // Marks bytes [begin, end) damaged; bytes past the file's end are left out.
  void add(std::uint64_t begin, std::uint64_t end);

  // "64 cells of 98 304 bytes", or "of 156 or 157 bytes" when the size
  // does not divide evenly.
  std::string legend() const;
  // The cells, one mark each.
  std::string cells() const;
  // Byte positions under the cells: 0 under the first, the file's size
  // ending under the last, and where room allows, the first byte of the
  // middle cell starting under it.
  std::string scale() const;

 private:
  std::uint64_t cell_start(std::uint64_t cell) const { return cell * size_ / cells_.size(); }
  std::uint64_t cell_of(std::uint64_t byte) const;

  std::uint64_t size_;
  std::vector<std::uint64_t> cells_;  // damaged bytes in each
};

}  // namespace tald::inspect

#endif  // TALD_INSPECT_DAMAGE_MAP_H_
