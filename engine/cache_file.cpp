// The layout of a projection cache file. Numbers are 8 bytes, little-endian whatever the machine; a
// text is its length as a number, then its bytes.
//
//   image     the store's SQLite image (store/image.hpp), `image size` bytes
//   opening   build (text), library (text), schema,
//             newest clock read: wall milliseconds, counter,
//             ops, applied, stale, invalid, unrecognized (OpCounts, in the order of its members()),
//             has a snapshot (0 or 1), snapshot (text),
//             seals: how many devices, then for each: device (text), how many seals, then for each:
//                    segment (text), bytes, sha256 (text), archived (0 or 1),
//             snapshots: how many, then for each: name (text), sha256 of the file (text),
//             segments: how many, then for each: log/<device>/<segment> (text), how many ranges, then
//                    for each: from, to, sha256 of the bytes (text, empty when read under a seal)
//             verified: how many, then for each: log/<device>/<segment> (text), device, inode, size,
//                    mtime and ctime in nanoseconds, checked at (nanoseconds), sha256 of the seal (text)
//                    (signed numbers as their two's complement)
//   trailer   image size, opening size, SHA-256 of image and opening (64 hex digits), kMagic
//
// The opening ends exactly where the trailer begins. The trailer comes last so that the image can be
// written first, in place, and a reader checks it before anything else (3).
#include "engine/cache_file.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/temporary_files.hpp"
#include "store/store.hpp"

namespace elvarin::engine {
namespace {

constexpr std::string_view kMagic = "elvarin-cache-3\n";
constexpr std::string_view kMagicFamily = "elvarin-cache-";  // the magic of any version, before its number
constexpr std::size_t kDigestChars = 64;
constexpr std::size_t kSizesBytes = 16;
constexpr std::size_t kTrailerBytes = kSizesBytes + kDigestChars + kMagic.size();
// Far above what the read positions of any library take; read before the digest vouches for the size.
constexpr std::uint64_t kMaxOpeningBytes = std::uint64_t{1} << 28;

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
  out.number(ledger.verified.size());
  for (const auto& [path, file] : ledger.verified) {
    out.text(path);
    out.number(file.identity.device);
    out.number(file.identity.inode);
    out.number(file.identity.size);
    out.number(static_cast<std::uint64_t>(file.identity.mtime_ns));
    out.number(static_cast<std::uint64_t>(file.identity.ctime_ns));
    out.number(static_cast<std::uint64_t>(file.checked_at_ns));
    out.text(file.sha256);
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
  std::uint64_t verified = 0;
  if (!in.number(verified)) return false;
  for (std::uint64_t v = 0; v < verified; ++v) {
    std::string path;
    VerifiedFile file;
    std::uint64_t mtime = 0;
    std::uint64_t ctime = 0;
    std::uint64_t checked = 0;
    if (!in.text(path) || !in.number(file.identity.device) || !in.number(file.identity.inode) ||
        !in.number(file.identity.size) || !in.number(mtime) || !in.number(ctime) || !in.number(checked) ||
        !in.text(file.sha256)) {
      return false;
    }
    file.identity.mtime_ns = static_cast<std::int64_t>(mtime);
    file.identity.ctime_ns = static_cast<std::int64_t>(ctime);
    file.checked_at_ns = static_cast<std::int64_t>(checked);
    ledger.verified.insert_or_assign(std::move(path), std::move(file));
  }
  return true;
}

}  // namespace

std::string encode_opening(const CachedOpening& opening) {
  Writer out;
  out.text(opening.build);
  out.text(opening.library);
  out.number(opening.schema);
  out.number(opening.ledger.newest_wall_ms);
  out.number(opening.ledger.newest_counter);
  std::apply([&](auto... count) { (out.number(count), ...); }, opening.counts.members());
  out.number(opening.snapshot ? 1 : 0);
  out.text(opening.snapshot.value_or(""));
  write_ledger(out, opening.ledger);
  return std::move(out.bytes());
}

bool decode_opening(std::string_view bytes, CachedOpening& opening) {
  opening = CachedOpening{};
  Reader in(bytes);
  std::uint64_t has_snapshot = 0;
  std::string snapshot;
  bool read = in.text(opening.build) && in.text(opening.library) && in.number(opening.schema) &&
              in.number(opening.ledger.newest_wall_ms) && in.number(opening.ledger.newest_counter) &&
              std::apply([&](auto&... count) { return (in.number(count) && ...); }, opening.counts.members()) &&
              in.number(has_snapshot) && in.text(snapshot) && read_ledger(in, opening.ledger) && in.done();
  if (has_snapshot != 0) opening.snapshot = std::move(snapshot);
  return read;
}

CachedOpening opening_of(const SyncReport& report, const ProjectionCache& cache, ReadLedger ledger) {
  return CachedOpening{.build = cache.build,
                       .library = cache.library,
                       .schema = static_cast<std::uint64_t>(store::kSchemaVersion),
                       .counts = report.counts,
                       .snapshot = report.snapshot,
                       .ledger = std::move(ledger)};
}

bool names_this_cache(const CachedOpening& opening, const ProjectionCache& cache) {
  return opening.build == cache.build && opening.library == cache.library &&
         opening.schema == static_cast<std::uint64_t>(store::kSchemaVersion);
}

namespace {

std::string_view view_of(const store::Image& image, std::uint64_t from, std::uint64_t size) {
  return {reinterpret_cast<const char*>(image.data()) + from, static_cast<std::size_t>(size)};
}

struct Trailer {
  std::uint64_t image_size = 0;
  std::uint64_t opening_size = 0;
  std::string_view digest;
};

// Any version keeps the trailer's size and its first fields, so that a listing can name the library
// of an older cache.
enum class Version : std::uint8_t { This, Any };

bool has_magic(std::string_view trailer, Version version) {
  if (version == Version::This) return trailer.ends_with(kMagic);
  const std::string_view magic = trailer.substr(trailer.size() - kMagic.size());
  return magic.starts_with(kMagicFamily) && magic.ends_with('\n');
}

// (3) The trailer of a file of `file_size` bytes, when its sizes add up to that size.
std::expected<Trailer, std::string> decode_trailer(std::string_view trailer, std::uint64_t file_size,
                                                   Version version) {
  if (trailer.size() != kTrailerBytes || file_size < kTrailerBytes) return std::unexpected("shorter than its trailer");
  if (!has_magic(trailer, version)) return std::unexpected("not a projection cache of this format");
  Reader sizes(trailer.substr(0, kSizesBytes));
  Trailer decoded;
  sizes.number(decoded.image_size);
  sizes.number(decoded.opening_size);
  const std::uint64_t body = file_size - kTrailerBytes;
  if (decoded.image_size > body || decoded.opening_size != body - decoded.image_size) {
    return std::unexpected("sizes do not add up");
  }
  decoded.digest = trailer.substr(kSizesBytes, kDigestChars);
  return decoded;
}

std::unexpected<CacheMiss> missed(CacheUse use) { return std::unexpected(CacheMiss{use, std::nullopt}); }

// (1) (2) Missing stays Missing; a folder or file that is not provably ours is refused.
std::unexpected<CacheMiss> not_opened(const ProjectionCache& cache, bool file, const platform::PrivateRefusal& why) {
  switch (why.reason) {
    case platform::NotPrivate::Missing: return missed(CacheUse::Missing);
    case platform::NotPrivate::Unopenable: return missed(CacheUse::Unusable);
    default: return std::unexpected(CacheMiss{CacheUse::Refused, CacheRefusal{file, why, file ? cache.name : ""}});
  }
}

// The opening's bytes of an open cache file, read without its image once its trailer fits (3).
std::expected<std::string, std::string> read_opening_bytes(int fd, std::uint64_t size, Version version) {
  if (size < kTrailerBytes) return std::unexpected("shorter than its trailer");
  std::string trailer_bytes(kTrailerBytes, '\0');
  if (!platform::read_exactly(fd, size - kTrailerBytes, trailer_bytes.data(), kTrailerBytes)) {
    return std::unexpected("unreadable");
  }
  auto trailer = decode_trailer(trailer_bytes, size, version);
  if (!trailer) return std::unexpected(trailer.error());
  if (trailer->opening_size > kMaxOpeningBytes) return std::unexpected("opening larger than any library's");
  std::string opening(static_cast<std::size_t>(trailer->opening_size), '\0');
  if (!platform::read_exactly(fd, trailer->image_size, opening.data(), opening.size())) {
    return std::unexpected("unreadable");
  }
  return opening;
}

// The library that an opening of any version of this layout names: its second text.
std::optional<std::string> library_named(std::string_view opening) {
  Reader in(opening);
  std::string build;
  std::string library;
  if (!in.text(build) || !in.text(library)) return std::nullopt;
  return library;
}

std::string replay_lock_name(const std::string& cache_name) { return cache_name + ".lock"; }

bool is_cache_name(std::string_view name) { return name.starts_with("projection-") && name.ends_with(".cache"); }

bool is_database_name(std::string_view name) { return name.starts_with("projection-") && name.ends_with(".db"); }

// "projection-<key>.cache" for "projection-<key>-<build>.db": the cache whose replay lock its starts take.
std::string cache_name_of_database(std::string_view name) {
  name.remove_suffix(std::string_view(".db").size());
  return std::string(name.substr(0, name.rfind('-'))) + ".cache";
}

std::optional<CacheFileSummary> database_summary(int folder, const std::filesystem::path& path, const std::string& name) {
  auto file = platform::open_private_file(folder, name);  // (2)
  if (!file) return std::nullopt;
  CacheFileSummary summary{name, file->size, std::nullopt};
  if (auto wal = platform::open_private_file(folder, name + "-wal")) summary.bytes += wal->size;
  auto kept = store::Store::kept_opening_in(path / name);
  if (kept && *kept) summary.library = library_named(**kept);
  return summary;
}

// "<name>.<pid>.tmp", the temporary file of earlier versions, with the id of the process writing it.
std::optional<long> earlier_temporary_pid(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  if (!name.ends_with(kEnd)) return std::nullopt;
  name.remove_suffix(kEnd.size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || !is_cache_name(name.substr(0, dot))) return std::nullopt;
  const std::string_view digits = name.substr(dot + 1);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::stol(std::string(digits));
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
  auto trailer = decode_trailer(view_of(content, body, kTrailerBytes), content.size(), Version::This);
  if (!trailer) return std::unexpected(trailer.error());
  // (5)
  if (sync::sha256_hex(view_of(content, 0, body)) != trailer->digest) {
    return std::unexpected("digest differs: the file is damaged");
  }
  CachedOpening opening;
  if (!decode_opening(view_of(content, trailer->image_size, trailer->opening_size), opening)) {
    return std::unexpected("unreadable description of the opening");
  }
  if (auto cut = content.resize(trailer->image_size); !cut) return std::unexpected(cut.error().message());
  return DecodedCache{std::move(opening), std::move(content)};
}

std::expected<DecodedCache, CacheMiss> read_cache(const ProjectionCache& cache) {
  auto folder = platform::open_private_folder(cache.folder, false);  // (1)
  if (!folder) return not_opened(cache, false, folder.error());
  auto file = platform::open_private_file(folder->get(), cache.name);  // (2)
  if (!file) return not_opened(cache, true, file.error());

  auto head = read_opening_bytes(file->fd.get(), file->size, Version::This);  // (3)
  if (!head) return missed(CacheUse::Unusable);
  CachedOpening named;
  if (!decode_opening(*head, named) || !names_this_cache(named, cache)) return missed(CacheUse::Unusable);  // (4)

  auto content = store::Image::allocate(file->size);
  if (!content) return missed(CacheUse::Unusable);
  if (!platform::read_exactly(file->fd.get(), 0, content->data(), static_cast<std::size_t>(file->size))) {
    return missed(CacheUse::Unusable);
  }
  auto decoded = decode_cache(std::move(*content));  // (3) (5)
  // (4) again on what the digest vouches for.
  if (!decoded || !names_this_cache(decoded->opening, cache)) return missed(CacheUse::Unusable);
  return std::move(*decoded);
}

std::optional<platform::UniqueFd> open_replay_lock(const ProjectionCache& cache) {
  auto folder = platform::open_private_folder(cache.folder, true);  // (1)
  if (!folder) return std::nullopt;
  auto lock = platform::open_or_create_private_file(folder->get(), replay_lock_name(cache.name));  // (2)
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

std::expected<void, std::string> CacheWrite::write(const std::atomic<bool>* abandon) const {
  // The cache holds the user's tasks: only the user may read it, and only a folder of theirs alone
  // may hold it (1).
  auto folder = platform::open_private_folder(cache_.folder, true);
  if (!folder) return std::unexpected("the cache folder is not the user's own");
  std::string_view bytes(reinterpret_cast<const char*>(content_.data()), static_cast<std::size_t>(content_.size()));
  auto replaced = platform::replace_file_at(folder->get(), cache_.name, bytes,
                                            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                            abandon);
  if (!replaced) return std::unexpected(replaced.error().message());
  return {};
}

std::vector<CacheFileSummary> cache_files(const std::filesystem::path& folder) {
  std::vector<CacheFileSummary> found;
  auto open = platform::open_private_folder(folder, false);  // (1)
  if (!open) return found;
  auto names = platform::entries_at(open->get());
  if (!names) return found;
  for (const std::string& name : *names) {
    if (is_database_name(name)) {
      if (auto summary = database_summary(open->get(), folder, name)) found.push_back(std::move(*summary));
      continue;
    }
    if (!is_cache_name(name)) continue;
    auto file = platform::open_private_file(open->get(), name);  // (2)
    if (!file) continue;
    CacheFileSummary summary{name, file->size, std::nullopt};
    if (auto head = read_opening_bytes(file->fd.get(), file->size, Version::Any)) summary.library = library_named(*head);  // (3)
    found.push_back(std::move(summary));
  }
  return found;
}

std::expected<void, std::string> remove_cache_file(const std::filesystem::path& folder, const std::string& name) {
  auto open = platform::open_private_folder(folder, false);  // (1)
  if (!open) return std::unexpected("the cache folder is not the user's own");
  if (auto removed = platform::remove_at(open->get(), name); !removed) return std::unexpected(removed.error().message());
  if (is_database_name(name)) {
    (void)platform::remove_at(open->get(), name + "-wal");
    (void)platform::remove_at(open->get(), name + "-shm");
  }
  // None when no start replayed for it.
  (void)platform::remove_at(open->get(), replay_lock_name(is_database_name(name) ? cache_name_of_database(name) : name));
  return {};
}

std::size_t remove_superseded_caches(const ProjectionCache& cache) {
  auto open = platform::open_private_folder(cache.folder, false);  // (1)
  if (!open) return 0;
  auto names = platform::entries_at(open->get());
  if (!names) return 0;
  // "projection-<key>-": the names of the library's projections of every build.
  const auto build_dash = cache.database.rfind('-');
  const std::optional<std::string> builds =
      build_dash == std::string::npos ? std::nullopt : std::optional(cache.database.substr(0, build_dash + 1));
  const auto has = [&](const std::string& name) { return std::ranges::find(*names, name) != names->end(); };
  std::size_t removed = 0;
  for (const std::string& name : *names) {
    const bool other_build = builds && name != cache.database && name.starts_with(*builds) && name.ends_with(".db") &&
                             !has(name + "-wal") && !has(name + "-shm");
    if ((name == cache.name || other_build) && platform::remove_at(open->get(), name)) ++removed;
  }
  return removed;
}

std::size_t remove_abandoned_temporaries(const std::filesystem::path& folder) {
  auto open = platform::open_private_folder(folder, false);  // (1)
  if (!open) return 0;
  auto names = platform::entries_at(open->get());
  if (!names) return 0;
  std::size_t removed = 0;
  for (const std::string& name : *names) {
    std::optional<long> pid;
    if (auto temporary = platform::parse_temporary_name(name); temporary && is_cache_name(temporary->target)) {
      pid = temporary->pid;
    } else {
      pid = earlier_temporary_pid(name);
    }
    // A live process may still be writing it; a process id used again only delays the removal.
    if (!pid || platform::process_exists(*pid)) continue;
    if (platform::remove_at(open->get(), name)) ++removed;
  }
  return removed;
}

}  // namespace elvarin::engine
