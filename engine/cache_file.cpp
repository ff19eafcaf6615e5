#include "engine/cache_file.hpp"

#include <cstring>
#include <fstream>
#include <string_view>

namespace elvarin::engine {
namespace {

constexpr std::string_view kMagic = "elvarin-cache-1\n";
constexpr std::size_t kDigestChars = 64;
// image size, opening size, digest of both, magic
constexpr std::size_t kTrailerBytes = 8 + 8 + kDigestChars + kMagic.size();

// Numbers little-endian whatever the machine, texts as their length then their bytes.
class Writer {
 public:
  void number(std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8) bytes_.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  void text(std::string_view value) {
    number(value.size());
    bytes_ += value;
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool number(std::uint64_t& value) {
    if (bytes_.size() < 8) return false;
    value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes_[static_cast<std::size_t>(i)]);
    bytes_.remove_prefix(8);
    return true;
  }
  bool number(std::uint32_t& value) {
    std::uint64_t wide = 0;
    if (!number(wide) || wide > UINT32_MAX) return false;
    value = static_cast<std::uint32_t>(wide);
    return true;
  }
  bool text(std::string& value) {
    std::uint64_t size = 0;
    if (!number(size) || size > bytes_.size()) return false;
    value.assign(bytes_.substr(0, size));
    bytes_.remove_prefix(size);
    return true;
  }
  bool done() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

void write_ledger(Writer& out, const ReadLedger& ledger) {
  out.number(ledger.seals.size());
  for (const auto& [device, seals] : ledger.seals) {
    out.text(device);
    out.number(seals.size());
    for (const auto& [segment, seal] : seals) {
      out.text(segment);
      out.number(seal.bytes);
      out.text(seal.sha256);
      out.number(seal.archived ? 1 : 0);
    }
  }
  out.number(ledger.snapshots.size());
  for (const auto& [name, digest] : ledger.snapshots) {
    out.text(name);
    out.text(digest);
  }
  out.number(ledger.segments.size());
  for (const auto& [path, ranges] : ledger.segments) {
    out.text(path);
    out.number(ranges.size());
    for (const auto& range : ranges) {
      out.number(range.from);
      out.number(range.to);
      out.text(range.sha256);
    }
  }
}

bool read_ledger(Reader& in, ReadLedger& ledger) {
  std::uint64_t devices = 0;
  if (!in.number(devices)) return false;
  for (std::uint64_t d = 0; d < devices; ++d) {
    std::string device;
    std::uint64_t count = 0;
    if (!in.text(device) || !in.number(count)) return false;
    auto& seals = ledger.seals[device];
    for (std::uint64_t s = 0; s < count; ++s) {
      std::string segment;
      sync::SegmentSeal seal;
      std::uint64_t archived = 0;
      if (!in.text(segment) || !in.number(seal.bytes) || !in.text(seal.sha256) || !in.number(archived)) return false;
      seal.archived = archived != 0;
      seals.insert_or_assign(std::move(segment), std::move(seal));
    }
  }
  std::uint64_t snapshots = 0;
  if (!in.number(snapshots)) return false;
  for (std::uint64_t s = 0; s < snapshots; ++s) {
    std::string name;
    std::string digest;
    if (!in.text(name) || !in.text(digest)) return false;
    ledger.snapshots.insert_or_assign(std::move(name), std::move(digest));
  }
  std::uint64_t segments = 0;
  if (!in.number(segments)) return false;
  for (std::uint64_t s = 0; s < segments; ++s) {
    std::string path;
    std::uint64_t count = 0;
    if (!in.text(path) || !in.number(count)) return false;
    auto& ranges = ledger.segments[path];
    for (std::uint64_t r = 0; r < count; ++r) {
      ReadRange range;
      if (!in.number(range.from) || !in.number(range.to) || !in.text(range.sha256) || range.to < range.from) {
        return false;
      }
      ranges.push_back(std::move(range));
    }
  }
  return true;
}

std::string encode_opening(const CachedOpening& opening) {
  Writer out;
  out.text(opening.build);
  out.text(opening.library);
  out.number(opening.schema);
  out.number(opening.clock_wall_ms);
  out.number(opening.clock_counter);
  std::apply([&](auto... count) { (out.number(count), ...); }, opening.counts.members());
  out.number(opening.snapshot ? 1 : 0);
  out.text(opening.snapshot.value_or(""));
  write_ledger(out, opening.ledger);
  return std::move(out.bytes());
}

bool decode_opening(std::string_view bytes, CachedOpening& opening) {
  Reader in(bytes);
  std::uint64_t has_snapshot = 0;
  std::string snapshot;
  bool read = in.text(opening.build) && in.text(opening.library) && in.number(opening.schema) &&
              in.number(opening.clock_wall_ms) && in.number(opening.clock_counter) &&
              std::apply([&](auto&... count) { return (in.number(count) && ...); }, opening.counts.members()) &&
              in.number(has_snapshot) && in.text(snapshot) &&
              read_ledger(in, opening.ledger) && in.done();
  if (has_snapshot != 0) opening.snapshot = std::move(snapshot);
  return read;
}

std::string_view view_of(const store::Image& image, std::uint64_t from, std::uint64_t size) {
  return {reinterpret_cast<const char*>(image.data()) + from, static_cast<std::size_t>(size)};
}

}  // namespace

std::expected<store::Image, store::StoreError> encode_cache(store::Image image, const CachedOpening& opening) {
  const std::uint64_t image_size = image.size();
  const std::string meta = encode_opening(opening);
  const std::uint64_t body = image_size + meta.size();
  // The image grows in place where it can: a projection is too big to copy once more.
  if (auto grown = image.resize(body + kTrailerBytes); !grown) return std::unexpected(grown.error());
  std::memcpy(image.data() + image_size, meta.data(), meta.size());

  Writer trailer;
  trailer.number(image_size);
  trailer.number(meta.size());
  trailer.bytes() += sync::sha256_hex(view_of(image, 0, body));
  trailer.bytes() += kMagic;
  std::memcpy(image.data() + body, trailer.bytes().data(), trailer.bytes().size());
  return image;
}

std::expected<DecodedCache, std::string> decode_cache(store::Image content) {
  if (content.size() < kTrailerBytes) return std::unexpected("shorter than its trailer");
  const std::uint64_t body = content.size() - kTrailerBytes;
  std::string_view trailer = view_of(content, body, kTrailerBytes);
  if (!trailer.ends_with(kMagic)) return std::unexpected("not a projection cache of this format");
  Reader sizes(trailer.substr(0, 16));
  std::uint64_t image_size = 0;
  std::uint64_t meta_size = 0;
  sizes.number(image_size);
  sizes.number(meta_size);
  if (image_size > body || meta_size != body - image_size) return std::unexpected("sizes do not add up");
  if (sync::sha256_hex(view_of(content, 0, body)) != trailer.substr(16, kDigestChars)) {
    return std::unexpected("digest differs: the file is damaged");
  }
  CachedOpening opening;
  if (!decode_opening(view_of(content, image_size, meta_size), opening)) {
    return std::unexpected("unreadable description of the opening");
  }
  if (auto cut = content.resize(image_size); !cut) return std::unexpected(cut.error().message());
  return DecodedCache{std::move(opening), std::move(content)};
}

std::expected<store::Image, CacheUse> read_cache_file(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) return std::unexpected(error == std::errc::no_such_file_or_directory ? CacheUse::Missing : CacheUse::Unusable);
  auto content = store::Image::allocate(size);
  if (!content) return std::unexpected(CacheUse::Unusable);
  // Cache files are replaced by renaming, never written in place: one that grows while it is read is
  // no file of ours.
  std::ifstream in(file, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(content->data()), static_cast<std::streamsize>(size)) ||
      in.peek() != std::ifstream::traits_type::eof()) {
    return std::unexpected(CacheUse::Unusable);
  }
  return std::move(*content);
}

}  // namespace elvarin::engine
