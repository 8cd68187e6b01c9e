/*
 * Turns each ZIP compression method into a Decoder that yields uncompressed bytes on demand. Every
 * decoder pulls compressed bytes from an EntrySource, which reads the archive with pread into one
 * buffer per entry, and make_decoder picks the decoder from the entry's method. The streaming
 * decoders point their library's input at the span peek() returns and consume exactly what the
 * library took. The library's input and the source's unconsumed bytes therefore stay the same
 * span, and peek() refills only once the library has used it all. Each read loops until it has
 * written a byte, reached the stream's end or failed.
 */
#include "archive/codecs.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace loader::archive {
namespace {

// Upper bound on the per-entry read buffer; smaller entries get a buffer of their own compressed
// size.
constexpr std::size_t INPUT_BUFFER = 64 * 1024;

// XZ streams name their dictionary; a hostile one could ask for gigabytes. The largest preset
// needs about 65 MiB to decode.
constexpr std::uint64_t XZ_MEMORY_LIMIT = 256ull << 20;

class StoredDecoder final : public Decoder {
 public:
  explicit StoredDecoder(EntrySource source) : source_(std::move(source)) {}
  // Copies only what is buffered, so one call never crosses a refill: a 100 KiB entry read into a
  // 1 MiB span comes back as 64 KiB, then 36 KiB. Returns 0 once peek() gives nothing.
  std::expected<std::size_t, ZipError> read(std::span<std::uint8_t> out) override {
    auto in = source_.peek();
    if (!in) return std::unexpected(in.error());
    const auto n = std::min(in->size(), out.size());
    if (n > 0) std::memcpy(out.data(), in->data(), n);
    source_.consume(n);
    return n;
  }

 private:
  EntrySource source_;
};

class DeflateDecoder final : public Decoder {
 public:
  // Negative window bits select raw deflate with no zlib header or checksum, the form ZIP stores.
  // A failed init leaves ok_ false, so every read reports CorruptData and the destructor skips
  // inflateEnd.
  explicit DeflateDecoder(EntrySource source) : source_(std::move(source)) {
    ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
  }
  ~DeflateDecoder() override {
    if (ok_) inflateEnd(&z_);
  }
  std::expected<std::size_t, ZipError> read(std::span<std::uint8_t> out) override {
    if (!ok_) return std::unexpected(ZipError::CorruptData);
    if (ended_ || out.empty()) return 0;
    z_.next_out = out.data();
    // avail_out is 32-bit; the clamp keeps a larger span from wrapping to a smaller count.
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
    const auto room = z_.avail_out;
    // inflate may spend input on block headers without writing anything, so the loop runs until at
    // least one byte is written or the stream ends.
    while (z_.avail_out == room) {
      if (z_.avail_in == 0) {
        auto in = source_.peek();
        if (!in) return std::unexpected(in.error());
        // The compressed bytes ran out before the deflate end marker, so the entry is truncated.
        if (in->empty()) return std::unexpected(ZipError::CorruptData);
        z_.next_in = const_cast<Bytef*>(in->data());
        z_.avail_in = static_cast<uInt>(in->size());
      }
      const auto before = z_.avail_in;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      // Consuming exactly what inflate took keeps the source's unconsumed span equal to
      // next_in/avail_in. With 100 bytes peeked and 60 taken, 40 stay in both, and the next pass
      // skips peek() until avail_in reaches 0.
      source_.consume(before - z_.avail_in);
      // The bytes written before the end are still returned; ended_ makes later calls return 0.
      if (rc == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (rc != Z_OK) return std::unexpected(ZipError::CorruptData);
    }
    // Bytes written: room 4096 with 1000 left gives 3096.
    return room - z_.avail_out;
  }

 private:
  EntrySource source_;
  z_stream z_{};
  bool ok_ = false;
  bool ended_ = false;
};

class Bzip2Decoder final : public Decoder {
 public:
  explicit Bzip2Decoder(EntrySource source) : source_(std::move(source)) {
    // Verbosity 0 and small 0, the faster mode that uses more memory.
    ok_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
  }
  ~Bzip2Decoder() override {
    if (ok_) BZ2_bzDecompressEnd(&bz_);
  }
  std::expected<std::size_t, ZipError> read(std::span<std::uint8_t> out) override {
    if (!ok_) return std::unexpected(ZipError::CorruptData);
    if (ended_ || out.empty()) return 0;
    bz_.next_out = reinterpret_cast<char*>(out.data());
    bz_.avail_out = static_cast<unsigned>(std::min<std::size_t>(out.size(), UINT_MAX));
    const auto room = bz_.avail_out;
    // Same loop as the deflate decoder: refill only when bzip2 has taken all input, consume what
    // it took, and stop at the first output.
    while (bz_.avail_out == room) {
      if (bz_.avail_in == 0) {
        auto in = source_.peek();
        if (!in) return std::unexpected(in.error());
        if (in->empty()) return std::unexpected(ZipError::CorruptData);
        bz_.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(in->data()));
        bz_.avail_in = static_cast<unsigned>(in->size());
      }
      const auto before = bz_.avail_in;
      const int rc = BZ2_bzDecompress(&bz_);
      source_.consume(before - bz_.avail_in);
      if (rc == BZ_STREAM_END) {
        ended_ = true;
        break;
      }
      if (rc != BZ_OK) return std::unexpected(ZipError::CorruptData);
    }
    return room - bz_.avail_out;
  }

 private:
  EntrySource source_;
  bz_stream bz_{};
  bool ok_ = false;
  bool ended_ = false;
};

// Shared by the ZIP LZMA and XZ decoders: liblzma's loop over one stream.
class LzmaStreamDecoder : public Decoder {
 public:
  // Called without a check: s_ starts as LZMA_STREAM_INIT, which lzma_end accepts even when no
  // decoder was set up.
  ~LzmaStreamDecoder() override { lzma_end(&s_); }
  std::expected<std::size_t, ZipError> read(std::span<std::uint8_t> out) override {
    if (!ok_) return std::unexpected(ZipError::CorruptData);
    if (ended_ || out.empty()) return 0;
    s_.next_out = out.data();
    s_.avail_out = out.size();
    // avail_out is size_t here, so no clamp is needed; the loop ends at the first output byte.
    while (s_.avail_out == out.size()) {
      lzma_action action = LZMA_RUN;
      if (s_.avail_in == 0) {
        auto in = source_.peek();
        if (!in) return std::unexpected(in.error());
        s_.next_in = in->data();
        s_.avail_in = in->size();
        // Unlike deflate, running out of input is not an error at once. LZMA_FINISH lets liblzma
        // end data that has no end marker, and the check below reports truncation if nothing comes
        // out.
        if (in->empty()) action = LZMA_FINISH;
      }
      const auto before = s_.avail_in;
      const lzma_ret rc = lzma_code(&s_, action);
      source_.consume(before - s_.avail_in);
      if (rc == LZMA_STREAM_END) {
        ended_ = true;
        break;
      }
      if (rc != LZMA_OK) return std::unexpected(ZipError::CorruptData);
      // Finishing without input or output means the stream was cut short.
      if (action == LZMA_FINISH && s_.avail_out == out.size()) return std::unexpected(ZipError::CorruptData);
    }
    // Bytes written during this call.
    return out.size() - s_.avail_out;
  }

 protected:
  // A subclass sets up s_ and then ok_; until it does, every read fails with CorruptData.
  explicit LzmaStreamDecoder(EntrySource source) : source_(std::move(source)) {}
  EntrySource source_;
  lzma_stream s_ = LZMA_STREAM_INIT;
  bool ok_ = false;
  bool ended_ = false;
};

class XzDecoder final : public LzmaStreamDecoder {
 public:
  explicit XzDecoder(EntrySource source) : LzmaStreamDecoder(std::move(source)) {
    // No flags, so one .xz stream is decoded. A stream asking for more memory than the limit makes
    // lzma_code fail, which read reports as CorruptData.
    ok_ = lzma_stream_decoder(&s_, XZ_MEMORY_LIMIT, 0) == LZMA_OK;
  }
};

// ZIP's LZMA: a 2-byte encoder version, a 2-byte property size (5), the LZMA1 properties, then raw
// LZMA1 data that may or may not end with an end marker.
class ZipLzmaDecoder final : public LzmaStreamDecoder {
 public:
  ZipLzmaDecoder(EntrySource source, std::uint64_t declared_size) : LzmaStreamDecoder(std::move(source)) {
    // Version (2 bytes), property size (2, little-endian) and the 5 LZMA1 property bytes. If they
    // cannot be read, ok_ stays false and reads fail.
    std::uint8_t header[9];
    if (!source_.read_exact(header)) return;
    // The property size must be exactly 5, stored as bytes 05 00.
    if (header[2] != 5 || header[3] != 0) return;
    // LZMA1EXT accepts the uncompressed size and an end-marker flag, which plain raw LZMA1 cannot.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_filter probe{LZMA_FILTER_LZMA1, nullptr};
    // Parses the 5 property bytes into an options struct. With a null allocator liblzma uses
    // malloc, hence std::free in FreeOptions.
    if (lzma_properties_decode(&probe, nullptr, header + 4, 5) != LZMA_OK) return;
    // For example, a 1000-byte entry declaring an 8 MiB dictionary is decoded with
    // LZMA_DICT_SIZE_MIN (4096 bytes).
    auto* options = static_cast<lzma_options_lzma*>(probe.options);
    // The data cannot refer further back than its own length: a larger dictionary would only
    // let a tiny entry claim a huge allocation.
    if (declared_size < options->dict_size)
      options->dict_size =
          static_cast<std::uint32_t>(std::max<std::uint64_t>(declared_size, LZMA_DICT_SIZE_MIN));
    // An end marker is accepted if present, while the declared size also ends the data. 5 GiB
    // (0x140000000) splits into high 1 and low 0x40000000.
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    options->ext_size_low = static_cast<std::uint32_t>(declared_size);
    options->ext_size_high = static_cast<std::uint32_t>(declared_size >> 32);
    // Owned from here, so the options are freed with the decoder, also when lzma_raw_decoder
    // fails.
    options_.reset(options);
    filters[0].options = options;
    ok_ = lzma_raw_decoder(&s_, filters) == LZMA_OK;
  }

 private:
  struct FreeOptions {
    void operator()(lzma_options_lzma* p) const { std::free(p); }
  };
  std::unique_ptr<lzma_options_lzma, FreeOptions> options_;
};

class ZstdDecoder final : public Decoder {
 public:
  // ZSTD_createDStream may return null; read checks ctx_ before anything else.
  explicit ZstdDecoder(EntrySource source) : source_(std::move(source)), ctx_(ZSTD_createDStream()) {}
  ~ZstdDecoder() override { ZSTD_freeDStream(ctx_); }
  std::expected<std::size_t, ZipError> read(std::span<std::uint8_t> out_span) override {
    if (ctx_ == nullptr) return std::unexpected(ZipError::CorruptData);
    if (ended_ || out_span.empty()) return 0;
    ZSTD_outBuffer out{out_span.data(), out_span.size(), 0};
    // Loops until a byte is written, since one input chunk may hold only frame headers.
    while (out.pos == 0) {
      bool at_end = false;
      // in_ starts empty, so the first read peeks; afterwards the source is consumed in step with
      // in_.pos, as in the other decoders.
      if (in_.pos == in_.size) {
        auto in = source_.peek();
        if (!in) return std::unexpected(in.error());
        in_ = ZSTD_inBuffer{in->data(), in->size(), 0};
        at_end = in->empty();
      }
      // The end is accepted only with no input left and the last call reporting a finished frame.
      // When rc is 0 but more input follows, decoding goes on into the next frame.
      if (at_end && frame_done_) {
        ended_ = true;
        break;
      }
      const auto before = in_.pos;
      const std::size_t rc = ZSTD_decompressStream(ctx_, &out, &in_);
      source_.consume(in_.pos - before);
      if (ZSTD_isError(rc)) return std::unexpected(ZipError::CorruptData);
      // 0 means a frame was fully decoded and flushed; any other value means more is still to
      // come.
      frame_done_ = rc == 0;
      // The input was used up mid-frame with nothing flushed, so the data was cut short.
      if (at_end && out.pos == 0) return std::unexpected(ZipError::CorruptData);
    }
    return out.pos;
  }

 private:
  EntrySource source_;
  ZSTD_DStream* ctx_;
  ZSTD_inBuffer in_{nullptr, 0, 0};
  bool frame_done_ = false;
  bool ended_ = false;
};

}  // namespace

ZipArchive::File::~File() {
  // A negative fd means there is nothing to close.
  if (fd >= 0) ::close(fd);
}

std::expected<void, ZipError> read_at(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // pread may return fewer bytes than asked, so the loop resumes at offset + done. EINTR
    // retries, and 0 means the file ended before the range did.
    const auto n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ZipError::Io);
    }
    if (n == 0) return std::unexpected(ZipError::BadRecord);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// The buffer is capped at the compressed size: a 300-byte entry gets 300 bytes and an empty one
// none, in which case peek() returns an empty span at once.
EntrySource::EntrySource(std::shared_ptr<ZipArchive::File> file, std::uint64_t offset, std::uint64_t size)
    : file_(std::move(file)),
      next_offset_(offset),
      left_(size),
      buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(size, INPUT_BUFFER))) {}

std::expected<std::span<const std::uint8_t>, ZipError> EntrySource::peek() {
  // Refills only when every buffered byte is consumed, because a refill overwrites the span handed
  // out before. A 150 KiB entry arrives as 64, 64 and 22 KiB. When left_ reaches 0 and the buffer
  // is drained, the span is empty, marking the end.
  if (pos_ == end_ && left_ > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
    if (auto ok = read_at(file_->fd, next_offset_, std::span(buffer_.data(), n)); !ok)
      return std::unexpected(ok.error());
    next_offset_ += n;
    left_ -= n;
    pos_ = 0;
    end_ = n;
  }
  return std::span<const std::uint8_t>(buffer_.data() + pos_, end_ - pos_);
}

std::expected<void, ZipError> EntrySource::read_exact(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  // Loops over refills, so a request can cross a buffer boundary.
  while (done < out.size()) {
    auto in = peek();
    if (!in) return std::unexpected(in.error());
    if (in->empty()) return std::unexpected(ZipError::CorruptData);
    const auto n = std::min(in->size(), out.size() - done);
    std::memcpy(out.data() + done, in->data(), n);
    consume(n);
    done += n;
  }
  return {};
}

std::unique_ptr<Decoder> make_decoder(const ZipEntry& entry, EntrySource source) {
  // Dispatches on the entry's method number. Only LZMA needs the declared uncompressed size, and
  // an unknown method yields null.
  switch (entry.method) {
    case ZIP_STORED:
      return std::make_unique<StoredDecoder>(std::move(source));
    case ZIP_DEFLATE:
      return std::make_unique<DeflateDecoder>(std::move(source));
    case ZIP_DEFLATE64:
      return make_deflate64_decoder(std::move(source));
    case ZIP_BZIP2:
      return std::make_unique<Bzip2Decoder>(std::move(source));
    case ZIP_LZMA:
      return std::make_unique<ZipLzmaDecoder>(std::move(source), entry.uncompressed_size);
    case ZIP_ZSTD:
      return std::make_unique<ZstdDecoder>(std::move(source));
    case ZIP_XZ:
      return std::make_unique<XzDecoder>(std::move(source));
    case ZIP_PPMD:
      return make_ppmd_decoder(entry, std::move(source));
    default:
      return nullptr;
  }
}

}  // namespace loader::archive
