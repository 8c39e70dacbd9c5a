#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// Present when a sanitizer runtime is linked in; the weak reference lets the
// plain build link without one.
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace tald::fuzz {

namespace {

struct Streams {
  int null_fd;
  int real_out;
  int real_err;
};

const Streams& streams() {
  static const Streams s = [] {
    Streams made{::open("/dev/null", O_WRONLY), ::dup(1), ::dup(2)};
    if (made.null_fd < 0 || made.real_out < 0 || made.real_err < 0) std::abort();
    if (__sanitizer_set_report_fd != nullptr) {
      __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(made.real_err)));
    }
    return made;
  }();
  return s;
}

void remove_scratch_dir();

// Never destroyed, so the exit handler that removes the directory can still
// read its name.
const std::string& scratch_dir() {
  static const std::string& dir = *[] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tald-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
    return new std::string(pattern);
  }();
  static const bool registered = std::atexit(remove_scratch_dir) == 0;
  (void)registered;
  return dir;
}

void remove_scratch_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_dir(), ignored);
}

}  // namespace

std::string scratch_path(const char* name) { return scratch_dir() + "/" + name; }

void write_bytes(const std::string& path, Bytes bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) fail("cannot create a scratch file");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) fail("cannot write a scratch file");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) fail("cannot open a scratch file");
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) fail("cannot read a scratch file");
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

std::optional<std::uint64_t> size_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

Quiet::Quiet() {
  const Streams& s = streams();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(s.null_fd, 1);
  ::dup2(s.null_fd, 2);
}

Quiet::~Quiet() {
  const Streams& s = streams();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(s.real_out, 1);
  ::dup2(s.real_err, 2);
}

void fail(const char* what, std::uint64_t a, std::uint64_t b) {
  char line[512];
  const int n =
      std::snprintf(line, sizeof line, "fuzz check failed: %s (%llu, %llu)\n", what,
                    static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
  if (n > 0) {
    [[maybe_unused]] const ssize_t ignored =
        ::write(streams().real_err, line, std::min<std::size_t>(n, sizeof line - 1));
  }
  std::abort();
}

Halves split_in_two(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return {Bytes(), Bytes()};
  const std::size_t rest = size - 2;
  const std::size_t first = std::min<std::size_t>(data[0] | std::size_t{data[1]} << 8, rest);
  return {Bytes(data + 2, first), Bytes(data + 2 + first, rest - first)};
}

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

std::uint64_t load_le64(const std::uint8_t* p) {
  return load_le32(p) | std::uint64_t{load_le32(p + 4)} << 32;
}

std::uint32_t reference_crc32(Bytes bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::optional<Header> read_header(Bytes bytes, const char* narrow_magic, const char* wide_magic) {
  if (bytes.size() >= 14 && std::memcmp(bytes.data(), narrow_magic, 6) == 0) {
    return Header{load_le32(bytes.data() + 6), load_le32(bytes.data() + 10)};
  }
  if (std::memcmp(wide_magic, "TALC64", 6) == 0) {
    if (bytes.size() < 18 || std::memcmp(bytes.data(), wide_magic, 6) != 0) return std::nullopt;
    return Header{load_le64(bytes.data() + 6), load_le32(bytes.data() + 14), true, 0, 18};
  }
  if (bytes.size() < 26 || std::memcmp(bytes.data(), wide_magic, 6) != 0) return std::nullopt;
  return Header{load_le64(bytes.data() + 6), load_le32(bytes.data() + 14), true,
                load_le64(bytes.data() + 18), 26};
}

std::optional<LenientPatch> read_patch(Bytes bytes) {
  const auto header = read_header(bytes, "TALPTH", "TALP64");
  if (!header || header->block_size == 0) return std::nullopt;
  LenientPatch patch{*header, {}, false};
  const std::size_t head = header->wide ? 16 : 8;
  std::size_t pos = header->size;
  while (bytes.size() > pos) {
    if (bytes.size() - pos < head) {
      patch.cut_inside_packet = true;
      break;
    }
    Packet p = header->wide
                   ? Packet{load_le64(bytes.data() + pos), load_le64(bytes.data() + pos + 8), 0, 0}
                   : Packet{load_le32(bytes.data() + pos), load_le32(bytes.data() + pos + 4), 0, 0};
    pos += head;
    p.data_pos = pos;
    p.present = static_cast<std::size_t>(std::min<std::uint64_t>(p.length, bytes.size() - pos));
    pos += p.present;
    patch.packets.push_back(p);
    constexpr std::uint64_t kMaxEnd = (std::uint64_t{1} << 63) - 1;
    if (p.offset > kMaxEnd || p.length > kMaxEnd - p.offset) patch.out_of_reach = true;
    if (p.present < p.length) {
      patch.cut_inside_packet = true;
      break;
    }
  }
  return patch;
}

bool TreeItem::operator==(const TreeItem& other) const {
  return path == other.path && kind == other.kind && mode == other.mode && size == other.size &&
         target == other.target && checksums == other.checksums && packets == other.packets;
}

namespace {

constexpr std::uint64_t kMaxName = std::uint64_t{1} << 20;

// Takes the fields of an image front to back; every take fails once one
// has run past the end.
class Fields {
 public:
  explicit Fields(Bytes bytes) : bytes_(bytes) {}
  bool bytes(std::uint64_t n, Bytes& out) {
    if (bytes_.size() - pos_ < n) return false;
    out = bytes_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  bool u8(int& v) {
    Bytes b;
    if (!bytes(1, b)) return false;
    v = b[0];
    return true;
  }
  bool u32(std::uint32_t& v) {
    Bytes b;
    if (!bytes(4, b)) return false;
    v = load_le32(b.data());
    return true;
  }
  bool u64(std::uint64_t& v) {
    Bytes b;
    if (!bytes(8, b)) return false;
    v = load_le64(b.data());
    return true;
  }
  // A length (u32) and that many bytes, the length at most kMaxName.
  bool name(std::string& out) {
    std::uint32_t n;
    Bytes b;
    if (!u32(n) || n > kMaxName || !bytes(n, b)) return false;
    out.assign(b.begin(), b.end());
    return true;
  }
  std::size_t pos() const { return pos_; }
  std::size_t left() const { return bytes_.size() - pos_; }

 private:
  Bytes bytes_;
  std::size_t pos_ = 0;
};

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    parts.push_back(path.substr(start, slash - start));
  }
  parts.push_back(path.substr(start));
  return parts;
}

bool valid_path(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  for (const std::string& part : components(path)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// The walk's order: a directory, then what it holds, siblings by the bytes
// of their names; component by component.
bool walks_before(const std::string& a, const std::string& b) {
  return components(a) < components(b);
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool has_magic(Bytes bytes, const char* magic) {
  return bytes.size() >= 6 && std::memcmp(bytes.data(), magic, 6) == 0;
}

bool good_target(const std::string& target) {
  return !target.empty() && target.find('\0') == std::string::npos;
}

}  // namespace

std::optional<std::vector<TreeItem>> read_tree_checksums(Bytes bytes) {
  const bool modes = has_magic(bytes, "TALTRM");
  if (!modes && !has_magic(bytes, "TALTRC")) return std::nullopt;
  Fields in(bytes);
  Bytes magic;
  std::uint32_t block_size;
  std::uint64_t count;
  if (!in.bytes(6, magic) || !in.u32(block_size) || !in.u64(count) || block_size == 0) {
    return std::nullopt;
  }
  std::vector<TreeItem> items;
  std::vector<std::string> directories;
  for (std::uint64_t i = 0; i < count; ++i) {
    TreeItem item;
    if (!in.name(item.path) || !in.u8(item.kind) || !valid_path(item.path)) return std::nullopt;
    if (!items.empty() && !walks_before(items.back().path, item.path)) return std::nullopt;
    const std::string parent = parent_of(item.path);
    if (!parent.empty() &&
        std::find(directories.begin(), directories.end(), parent) == directories.end()) {
      return std::nullopt;
    }
    if (item.kind == 1 || item.kind == 2) {
      if (modes && !in.u32(item.mode)) return std::nullopt;
    }
    if (item.kind == 1) {
      if (!in.u64(item.size)) return std::nullopt;
      const std::uint64_t blocks = item.size / block_size + (item.size % block_size != 0);
      Bytes crcs;
      if (blocks > in.left() / 4 || !in.bytes(blocks * 4, crcs)) return std::nullopt;
      item.checksums.assign(crcs.begin(), crcs.end());
    } else if (item.kind == 2) {
      directories.push_back(item.path);
    } else if (item.kind != 3 || !in.name(item.target) || !good_target(item.target)) {
      return std::nullopt;
    }
    items.push_back(std::move(item));
  }
  if (in.left() != 0) return std::nullopt;
  return items;
}

TreePatchImage read_tree_patch(Bytes bytes) {
  TreePatchImage image;
  const auto failed = [&](TreeFault fault) {
    image.fault = fault;
    return image;
  };
  Fields in(bytes);
  Bytes magic;
  std::uint64_t count;
  if (!has_magic(bytes, "TALTRP") || !in.bytes(6, magic) || !in.u32(image.block_size) ||
      !in.u64(count) || image.block_size == 0) {
    return failed(TreeFault::kInvalid);
  }
  std::string leaf;  // the last file or symlink: only extras below it
  for (std::uint64_t i = 0; i < count; ++i) {
    TreeItem item;
    if (!in.name(item.path) || !in.u8(item.kind)) return failed(TreeFault::kInvalid);
    if (!valid_path(item.path) || item.kind < 1 || item.kind > 4 ||
        (!image.entries.empty() && !walks_before(image.entries.back().path, item.path))) {
      return failed(TreeFault::kInvalid);
    }
    const bool below_leaf = !leaf.empty() && item.path.starts_with(leaf + "/");
    if (below_leaf && item.kind != 4) return failed(TreeFault::kInvalid);
    if (!below_leaf) leaf.clear();
    if (item.kind == 1 || item.kind == 3) leaf = item.path;
    if (item.kind == 1) {
      std::uint64_t packets;
      if (!in.u32(item.mode) || !in.u64(item.size) || !in.u64(packets) ||
          item.size > (std::uint64_t{1} << 63) - 1) {
        return failed(TreeFault::kInvalid);
      }
      std::uint64_t written_to = 0;
      for (std::uint64_t p = 0; p < packets; ++p) {
        Packet packet{};
        if (!in.u64(packet.offset) || !in.u64(packet.length)) {
          image.entries.push_back(std::move(item));
          return failed(TreeFault::kPacketSize);
        }
        if (packet.offset < written_to || packet.offset > item.size ||
            packet.length > item.size - packet.offset ||
            packet.offset % image.block_size != 0 || packet.length > in.left()) {
          image.entries.push_back(std::move(item));
          return failed(TreeFault::kPacketContent);
        }
        written_to = packet.offset + packet.length;
        packet.data_pos = in.pos();
        packet.present = static_cast<std::size_t>(packet.length);
        Bytes data;
        in.bytes(packet.length, data);
        item.packets.push_back(packet);
      }
    } else if (item.kind == 2) {
      if (!in.u32(item.mode)) return failed(TreeFault::kInvalid);
    } else if (item.kind == 3) {
      if (!in.name(item.target) || !good_target(item.target)) return failed(TreeFault::kInvalid);
    }
    image.entries.push_back(std::move(item));
  }
  if (in.left() != 0) return failed(TreeFault::kInvalid);
  return image;
}

}  // namespace tald::fuzz
